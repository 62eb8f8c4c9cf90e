// The parallel file conversion against the serial one: the same output file
// byte for byte, the same status, status text and reason, on success and on
// every failure. Its inputs are just above the size under which the serial
// call converts alone. Built with ThreadSanitizer too (csv_thread_tests).
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace csvtest;

namespace {

// Rows of every shape the split must get right, to about `bytes` bytes, with
// `odd_row` (if not empty) in place of the row in the middle.
std::string big_input(size_t bytes, const std::string &odd_row = "") {
    // Runs the serial conversion first and the parallel one after it on the same input, gathers
    // what each call left behind in a Result, and compares the two member by member. The large
    // inputs are generated in memory and written to a temporary file, with an odd row near the
    // middle where a case needs a refusal far from both ends. Only the thread count test has no
    // serial counterpart and states its expected texts itself.
    std::string text;
    text.reserve(bytes + 100);
    for (long i = 0; text.size() < bytes; ++i) {
        // The window is the 64 bytes before the middle. Every generated row is shorter than that,
        // so none can step over it: for 9437184 bytes it runs from 4718528 up to 4718592.
        if (!odd_row.empty() && text.size() < bytes / 2 && text.size() + 64 >= bytes / 2) {
            text += odd_row;
        }
        // All four shapes have three fields, so under CSV_STRICT_FIELD_COUNT only the odd row can
        // be refused. Between them they put line feeds, CR LF pairs, commas and doubled quotes
        // inside quotes, where a split must not mistake them for row or field ends.
        switch (i % 4) {
        case 0:
            text += std::to_string(i) + ",\"quoted\nline feed\",\"\"\"x\"\"\"\r\n";
            break;
        case 1:
            text += std::to_string(i) + ",plain,ab\"c\n";
            break;
        case 2:
            text += std::to_string(i) + ",,\"a,b\"\n";
            break;
        default:
            text += std::to_string(i) + ",\"two\r\nlines\",z\r\n";
        }
    }
    return text;
}

std::string contents_of(const std::string &path) {
    if (path.rfind("/dev/", 0) == 0) {
        return ""; // a device such as /dev/full reads on for ever
    }
    // Binary, so that carriage returns are compared as written. A file that cannot be opened gives
    // an empty string, the same as an empty file; the status tells the two apart.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    int status;
    std::string message;
    std::string reason;
    std::string output;
};

Result serial(const std::string &out, const std::string &in, unsigned options) {
    char message[27];
    char reason[512];
    // The call is given the size of reason but not of message, so the message array must be long
    // enough for any status text.
    const int status = parseCSVFileToFileWithOptions(out.c_str(), in.c_str(), ",", options, message,
                                                     reason, sizeof reason);
    return {status, message, reason, contents_of(out)};
}

Result parallel(const std::string &out, const std::string &in, unsigned options, int threads) {
    char message[27];
    char reason[512];
    const int status = parseCSVFileToFileParallel(out.c_str(), in.c_str(), ",", options, threads,
                                                  message, reason, sizeof reason);
    return {status, message, reason, contents_of(out)};
}

void expect_same(const Result &got, const Result &expected) {
    EXPECT_EQ(got.status, expected.status);
    EXPECT_EQ(got.message, expected.message);
    EXPECT_EQ(got.reason, expected.reason);
    EXPECT_EQ(got.output.size(), expected.output.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both outputs, megabytes each, on a
    // mismatch.
    EXPECT_TRUE(got.output == expected.output);
}

// Must stay above the size at which the parallel call stops converting serially, or the tests
// would compare the serial path with itself.
constexpr size_t kInputBytes = size_t{9} << 20;

TEST(ParallelConversion, WritesWhatTheSerialCallWrites) {
    struct Case {
        const char *what;
        std::string odd_row;
        unsigned options;
    };
    const Case cases[] = {
        {"every row, one of another field count among them", "1,2\n", 0},
        {"that row refused, in a middle part", "1,2\n", CSV_STRICT_FIELD_COUNT},
        {"a quote left open in the middle, to the end", "\"open,", CSV_STRICT_QUOTES},
    };
    TempFile input;
    // Two files, so that the serial output cannot be taken for something the parallel call wrote.
    const std::string out_serial = input.dir() + "/serial.txt";
    const std::string out_parallel = input.dir() + "/parallel.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        input.write(big_input(kInputBytes, c.odd_row));
        const Result expected = serial(out_serial, input.path(), c.options);
        for (int threads : {5}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            expect_same(parallel(out_parallel, input.path(), c.options, threads), expected);
        }
    }
}

TEST(ParallelConversion, FailsAsTheSerialCallFails) {
    TempFile input(big_input(kInputBytes));
    const std::string missing = input.dir() + "/missing.csv";
    const std::string out = input.dir() + "/out.txt";
    struct Case {
        const char *what;
        std::string output;
        std::string input;
        unsigned options;
    };
    // /dev/full opens like any file and fails only when written to, so that case fails during the
    // conversion; the others have a bad path or argument.
    const Case cases[] = {
        {"a full device", "/dev/full", input.path(), 0},
        {"a missing input", out, missing, 0},
        {"an output that cannot be opened", input.dir() + "/no/such/dir", input.path(), 0},
        {"an unknown option", out, input.path(), 0x100},
        {"the input as output", input.path(), input.path(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result expected = serial(c.output, c.input, c.options);
        // Without this, two calls that both wrongly succeeded would still agree and pass.
        EXPECT_NE(expected.status, 0);
        expect_same(parallel(c.output, c.input, c.options, 4), expected);
    }
}

TEST(ParallelConversion, RefusesThreadCountsBelowOne) {
    TempFile input("a,b\n");
    const std::string out = input.dir() + "/out.txt";
    for (int threads : {0, -1}) {
        const Result got = parallel(out, input.path(), 0, threads);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.message, CSV_STATUS_UNSUPPORTED_THREADS);
        EXPECT_EQ(got.reason, CSV_ERROR_THREADS);
        EXPECT_EQ(got.output, ""); // never opened
    }
}

} // namespace
