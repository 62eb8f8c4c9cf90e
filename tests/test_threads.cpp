// Several threads read at once, each with parsers of its own over the same
// text and the same file. Built as well with ThreadSanitizer by .ci/run,
// which must find nothing: the library keeps no state outside its parsers.
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace csvtest;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;

std::string shared_text() {
    std::string text = "id,name,note\n";
    for (int i = 0; i < 500; ++i) {
        text += std::to_string(i) + ",\"name " + std::to_string(i) + ", with \"\"quotes\"\"\"," +
                (i % 7 == 0 ? "\"two\r\nlines\"" : std::string(i % 90, 'n')) + "\r\n";
    }
    return text;
}

// What one thread does, many times over: read the text and the file through
// parsers of its own, reach the end and the errors, and use replace.
int reader_thread(const std::string &text, const std::string &path, const std::string &missing,
                  const Outcome &expected, const Row &header) {
    int faults = 0;
    for (int round = 0; round < kRounds; ++round) {
        CsvParser *fromText = CsvParser_new_from_string(text.c_str(), ",", 1);
        CsvParser *fromFile = CsvParser_new(path.c_str(), ",", 1);
        CsvParser *absent = CsvParser_new(missing.c_str(), ",", 0);
        for (CsvParser *parser : {fromText, fromFile}) {
            Outcome got = read_all(parser, CsvParser_getRow);
            faults += got.rows != expected.rows || got.finalError != expected.finalError;
            faults += fields_of(CsvParser_getHeader(parser)) != header;
        }
        faults += CsvParser_getRow(absent) != nullptr;
        faults += error_of(absent).rfind("Error opening CSV file for reading: ", 0) != 0;
        char *escaped = replace("a\nb", "\n", "\\\\n\\\\");
        faults += std::string(escaped) != "a\\\\n\\\\b";
        free(escaped);
        CsvParser_destroy(fromText);
        CsvParser_destroy(fromFile);
        CsvParser_destroy(absent);
    }
    return faults;
}

TEST(Threads, ParsersOfTheirOwnReadAtOnce) {
    const std::string text = shared_text();
    TempFile file(text);
    const std::string missing = file.dir() + "/missing.csv";
    CsvParser *probe = CsvParser_new_from_string(text.c_str(), ",", 1);
    const Outcome expected = read_all(probe, CsvParser_getRow);
    const Row header = fields_of(CsvParser_getHeader(probe));
    CsvParser_destroy(probe);
    ASSERT_EQ(expected.rows.size(), 500u);
    ASSERT_EQ(expected.rows[7], (Row{"7", "name 7, with \"quotes\"", "two\nlines"}));

    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(
            [&] { faults += reader_thread(text, file.path(), missing, expected, header); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
}

} // namespace
