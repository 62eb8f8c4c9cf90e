// The convenience entry points with fuzzed text, delimiter, column and
// paths. Each result is checked against what the parser itself reads: the
// status, the count, the copied field (line feeds escaped, never a raw one),
// the status text, and the output file line by line. Buffers carry guard
// bytes that must stay untouched.
#include "fuzz_support.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace fuzz;

namespace {

constexpr char kGuard = 0x5A;
std::string temporaryDirectory;

// The rows a parser reads, at most `limit`, and the error text it ends with.
struct Reading {
    std::vector<Row> rows;
    std::string end;
};

Reading read_rows(CsvParser *parser, size_t limit) {
    Reading reading;
    CHECK(parser != nullptr, "creation failed");
    while (reading.rows.size() < limit) {
        CsvRow *row = CsvParser_getRow(parser);
        if (row == nullptr) {
            break;
        }
        reading.rows.push_back(fields_of(row));
        release(row);
    }
    reading.end = error_of(parser);
    CsvParser_destroy(parser);
    return reading;
}

std::string file_contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string lines_of(const Row &row) {
    std::string out;
    for (const std::string &field : row) {
        out += escaped(field) + "\n";
    }
    return out;
}

// The status buffer: 27 bytes may be written, the rest must stay guards.
struct StatusBuffer {
    char bytes[40];
    StatusBuffer() { memset(bytes, kGuard, sizeof bytes); }
    std::string text() const {
        CHECK(memchr(bytes, 0, 27) != nullptr, "status text not terminated within 27 bytes");
        for (size_t i = 27; i < sizeof bytes; ++i) {
            CHECK(bytes[i] == kGuard, "status buffer written past 27 bytes");
        }
        return bytes;
    }
};

void check_status(int got, int want, const char *what) {
    CHECK(got == want, what, "status " + std::to_string(got) + ", want " + std::to_string(want));
}

void check_text(const StatusBuffer &status, const char *want, const char *what) {
    CHECK(status.text() == want, what, "status text <" + status.text() + ">, want <" + want + ">");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/csv-fuzz-entry-XXXXXX";
    CHECK(mkdtemp(pattern) != nullptr, "mkdtemp");
    temporaryDirectory = pattern;
    return 0;
}

// Input: delimiter byte (0: the empty string), column byte, path choice, then
// the CSV bytes. The text entry points see the bytes up to the first NUL; the
// file conversion reads them all from a file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    const char delimiter[2] = {static_cast<char>(data[0]), 0};
    const char *effective = delimiter[0] == 0 ? "," : delimiter;
    const int column = static_cast<signed char>(data[1]) % 10;
    const unsigned pathChoice = data[2] % 4;
    const std::string bytes(reinterpret_cast<const char *>(data) + 3, size - 3);
    const std::string text = bytes.c_str();

    const std::vector<Row> first =
        read_rows(CsvParser_new_from_string(text.c_str(), effective, 0), 1).rows;
    const bool haveRow = !first.empty();
    const int noRowStatus = text.empty() ? 0 : 3;

    // CSVFieldCount.
    int count = -7;
    int status = CSVFieldCount(&count, text.c_str(), delimiter);
    check_status(status, haveRow ? 0 : noRowStatus, "CSVFieldCount");
    CHECK(count == (haveRow ? static_cast<int>(first[0].size()) : 0), "CSVFieldCount count");

    // parseCSV.
    std::vector<char> output(text.size() * 5 + 16, kGuard);
    status = parseCSV(output.data(), text.c_str(), delimiter, column);
    int want = column <= 0                                     ? 1
               : !haveRow                                      ? noRowStatus
               : first[0].size() < static_cast<size_t>(column) ? 2
                                                               : 0;
    check_status(status, want, "parseCSV");
    size_t written = 0;
    if (status == 0 && haveRow) {
        std::string field = escaped(first[0][static_cast<size_t>(column) - 1]);
        CHECK(output.data() == field, "parseCSV field",
              "got <" + std::string(output.data()) + "> want <" + field + ">");
        CHECK(field.find('\n') == std::string::npos, "escaped field holds a line feed");
        written = field.size() + 1;
    }
    for (size_t i = written; i < output.size(); ++i) {
        CHECK(output[i] == kGuard, "parseCSV wrote outside the field");
    }

    // parseCSVToBuffer: the same answer into a buffer of exactly the size it
    // asks for, status 4 and no byte written into one a byte short.
    {
        const bool copied = status == 0 && haveRow;
        for (int shortBy : {1, 0}) {
            const int size = copied ? static_cast<int>(written) - shortBy : shortBy;
            std::vector<char> bounded(static_cast<size_t>(size) + 16, kGuard);
            int needed = -7;
            int got =
                parseCSVToBuffer(bounded.data(), size, &needed, text.c_str(), delimiter, column);
            const bool fits = !copied || shortBy == 0;
            check_status(got, copied && !fits ? 4 : status, "parseCSVToBuffer");
            CHECK(needed == (copied ? static_cast<int>(written) : 0), "parseCSVToBuffer needed");
            const size_t kept = copied && fits ? written : 0;
            CHECK(memcmp(bounded.data(), output.data(), kept) == 0, "parseCSVToBuffer field");
            for (size_t i = kept; i < bounded.size(); ++i)
                CHECK(bounded[i] == kGuard, "parseCSVToBuffer wrote outside the field");
        }
    }

    // The output path: a fresh file, an empty name, or a missing directory.
    const std::string outputPath = pathChoice == 1   ? ""
                                   : pathChoice == 2 ? temporaryDirectory + "/missing/out.txt"
                                                     : temporaryDirectory + "/out.txt";
    const bool outputOpens = pathChoice == 0 || pathChoice == 3;

    // parseCSVToFile.
    {
        StatusBuffer message;
        status = parseCSVToFile(outputPath.c_str(), text.c_str(), delimiter, message.bytes);
        if (pathChoice == 1) {
            check_status(status, 1, "parseCSVToFile");
            check_text(message, "Blank File Name", "parseCSVToFile");
        } else if (!outputOpens) {
            check_status(status, 1, "parseCSVToFile");
            check_text(message, "Failed to open Output File", "parseCSVToFile");
        } else if (!haveRow && noRowStatus == 3) {
            check_status(status, 3, "parseCSVToFile");
            check_text(message, "Parse Error", "parseCSVToFile");
            CHECK(file_contents(outputPath).empty(), "parseCSVToFile wrote without a row");
        } else {
            check_status(status, 0, "parseCSVToFile");
            check_text(message, "Success!", "parseCSVToFile");
            std::string lines = haveRow ? lines_of(first[0]) : "";
            CHECK(file_contents(outputPath) == lines, "parseCSVToFile lines");
        }
        if (outputOpens) {
            unlink(outputPath.c_str());
        }
    }

    // parseCSVFileToFile over all the bytes, NUL bytes included. Path choice
    // 3 names an input that does not exist. The input is read (its first row
    // taken) before the output is opened, so how that read ends decides the
    // outcome before the output does.
    {
        const std::string inputPath =
            temporaryDirectory + (pathChoice == 3 ? "/missing.csv" : "/input.csv");
        if (pathChoice != 3) {
            FILE *in = fopen(inputPath.c_str(), "wb");
            CHECK(in != nullptr, "cannot write the input file");
            fwrite(bytes.data(), 1, bytes.size(), in);
            fclose(in);
        }
        const Reading all = read_rows(CsvParser_new(inputPath.c_str(), effective, 0), SIZE_MAX);
        std::string expected;
        for (const Row &row : all.rows) {
            expected += lines_of(row) + "$%&*!\n";
        }
        const bool inputOpens = all.end.rfind("Error opening CSV file for reading:", 0) != 0;

        StatusBuffer message;
        status =
            parseCSVFileToFile(outputPath.c_str(), inputPath.c_str(), delimiter, message.bytes);
        const char *what = "parseCSVFileToFile";
        if (pathChoice == 1) {
            check_status(status, 1, what);
            check_text(message, "Blank Output File Name", what);
        } else if (!inputOpens) {
            check_status(status, 1, what);
            check_text(message, "Failed to open Input File", what);
        } else if (all.end != "Reached EOF") {
            check_status(status, 3, what);
            check_text(message, "Parse Error", what);
        } else if (!outputOpens) {
            check_status(status, 1, what);
            check_text(message, "Failed to open Output File", what);
        } else {
            check_status(status, 0, what);
            check_text(message, "Success!", what);
            CHECK(file_contents(outputPath) == expected, "parseCSVFileToFile lines");
        }
        if (status != 0) {
            CHECK(!exists(outputPath), "parseCSVFileToFile created an output on failure");
        }
        if (outputOpens) {
            unlink(outputPath.c_str());
        }
        unlink(inputPath.c_str());
    }
    return 0;
}
