// The split into row-aligned parts and the parsers over a part, against one
// parser over the whole input: every read (its row or error text, its
// position, the open quote) of the parts' parsers in order must be the whole
// parser's. Built with ThreadSanitizer too (csv_thread_tests), since the
// scans run on threads.
#include "split_comparison.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace csvtest;
using csvtest::split::compare_split;
using csvtest::split::Source;

namespace {

std::string printable(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\0') {
            out += "\\0";
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            out += "\\x" + std::to_string(static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

// Inputs whose shapes a cut can get wrong: quoted line feeds, doubled
// quotes, quotes after data (which do not open a section, though a second
// one does), CR LF and a CR before a quote, a last row without a line feed,
// an unterminated quote at the start, middle and end, a byte-order mark
// whole and broken, field counts that differ, no rows at all.
const std::vector<std::string> kHostileInputs = {
    "",
    "\r\r",
    "\"",
    "\n\n\n",
    "a,b\nc,d\n",
    "a\nb",
    "\"x\ny\",z\n1,2\n\"\n\n\"\n\"a,\nb\"\n",
    "\"a\"\"b\",c\n\"\"\"\"\n\"\"\n\"x\"\"\ny\"\n",
    "ab\"c,d\"e\nf\n\"g\nh\"\n",
    "ab\"\"c\nx\n\"\ny,z\n",
    "a\"\"b\n\"q\nr\"\nlast\n",
    "a\r\nb\r\n\"c\r\nd\"\r\n\r\n\r\n",
    "a\r\"b\n\"\r\"x\ny\nz\n",
    "\"ab\r\"\r\nc\n\"d\r\"e\nf\n",
    "\"unterminated\nrow\nrow\n",
    "a,b\n\"middle\nc\n",
    "a\nb\nc\n\"end",
    "\xEF\xBB\xBF\"a\nb\",c\nd\n",
    "\xEF\xBB\"x\ny\nz\n",
    "\xEF\xBB\xBF",
    "\xEF\xBB\xBF\"a\n\xEF\xBB", // a first row left open after a mark: no header read
    "a,b\nc\nd,e\n\"f\ng\",h\n",
    "h1,h2\n",
};

constexpr unsigned kOptionSets[] = {0, CSV_SKIP_BOM | CSV_STRICT_QUOTES,
                                    CSV_STRICT_FIELD_COUNT | CSV_STRICT_QUOTES};

// Longer inputs, so that the 64-byte blocks of the scan are met as well as
// its tail: random bytes of the classes that matter, with many quotes.
std::string random_input(std::mt19937 &random, size_t length) {
    static const char kBytes[] = {'a', 'b', ',', '"', '"', '"', '\n', '\n', '\r'};
    std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 1);
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kBytes[pick(random)];
    }
    return text;
}

TEST(Split, HostileInputsReadAsTheWholeInputInEveryPartCount) {
    TempFile file;
    for (const std::string &text : kHostileInputs) {
        file.write(text);
        for (bool in_file : {false, true}) {
            const Source source{in_file, &text, &file.path()};
            for (int header : {0, 1}) {
                for (unsigned options : kOptionSets) {
                    for (int parts = 1; parts <= 16; ++parts) {
                        SCOPED_TRACE(printable(text) + (in_file ? " file" : " text") + " header " +
                                     std::to_string(header) + " options " +
                                     std::to_string(options) + " parts " + std::to_string(parts));
                        ASSERT_EQ(compare_split(source, header, options, parts, 1, parts % 2), "");
                    }
                }
            }
        }
    }
}

// More refused rows than any fixed cap on failed reads: each part's parser
// reports every one of its own, as the whole parser does, and goes on.
TEST(Split, ThousandsOfRefusedRowsReadAsTheWholeInput) {
    std::string text = "a,b,c\n";
    for (int row = 0; row < 2500; ++row) {
        text += row % 3 == 0 ? "x,\"y\r\n\"\r\n" : "x\n";
    }
    TempFile file;
    file.write(text);
    for (bool in_file : {false, true}) {
        const Source source{in_file, &text, &file.path()};
        for (int parts : {1, 3, 12}) {
            for (bool view : {false, true}) {
                SCOPED_TRACE(std::string(in_file ? "file" : "text") + " parts " +
                             std::to_string(parts) + (view ? " view" : " rows"));
                ASSERT_EQ(compare_split(source, 0, CSV_STRICT_FIELD_COUNT, parts, 2, view), "");
            }
        }
    }
}

TEST(Split, RandomInputsReadAsTheWholeInputOnThreads) {
    std::mt19937 random(21);
    TempFile file;
    for (int round = 0; round < 60; ++round) {
        const std::string text = random_input(random, 200 + random() % 3000);
        file.write(text);
        for (bool in_file : {false, true}) {
            const Source source{in_file, &text, &file.path()};
            const int parts = 1 + static_cast<int>(random() % 16);
            const unsigned options = kOptionSets[round % 3];
            SCOPED_TRACE("round " + std::to_string(round) + (in_file ? " file" : " text") +
                         " parts " + std::to_string(parts));
            ASSERT_EQ(compare_split(source, round % 2, options, parts, 1 + round % 5, round % 3),
                      "");
        }
    }
}

// Inputs long enough that each part's bytes are scanned in several pieces:
// a part is to begin at a cut that falls inside a quoted field longer than
// the pieces after it, so the row it begins with ends pieces later.
TEST(Split, PartsScannedInManyPiecesBeginAtTheirRows) {
    std::mt19937 random(19);
    std::string long_field = "\"";
    for (int i = 0; i < 2000; ++i) {
        long_field += i % 7 == 0 ? "\n" : i % 11 == 0 ? "\"\"" : "xy,";
    }
    long_field += "\",end\n";
    const std::vector<std::string> texts = {
        random_input(random, 40000) + long_field + random_input(random, 30000),
        long_field + long_field + "a,b\n" + long_field,
        std::string(5000, 'a') + "\n\"" + std::string(30000, '\n') + "\"\nlast\n",
    };
    TempFile file;
    for (size_t t = 0; t < texts.size(); ++t) {
        file.write(texts[t]);
        for (bool in_file : {false, true}) {
            const Source source{in_file, &texts[t], &file.path()};
            for (int parts : {2, 3, 4, 7, 12, 40}) {
                SCOPED_TRACE("input " + std::to_string(t) + (in_file ? " file" : " text") +
                             " parts " + std::to_string(parts));
                ASSERT_EQ(compare_split(source, static_cast<int>(t % 2), kOptionSets[t % 3], parts,
                                        1 + parts % 4, parts % 2),
                          "");
            }
        }
    }
    // Cuts inside quoted line feeds: the part of the first of them begins
    // at the first row that begins after the quotes, in a piece of its own
    // part; the second cut, in the same quotes, gives no part of its own.
    std::string rows;
    for (int i = 0; i < 9000; ++i) {
        rows += "b\n";
    }
    const std::string quoted = std::string(5000, 'a') + "\n\"" + std::string(12000, '\n') + "\"\n";
    const std::string text = quoted + rows;
    CsvSplit *split = CsvSplit_newFromString(text.c_str(), ",", 0, 0, 7);
    ASSERT_EQ(CsvSplit_scan(split, 3), 0);
    ASSERT_EQ(CsvSplit_getPartCount(split), 6);
    long long start = 0;
    ASSERT_EQ(CsvSplit_getPart(split, 2, &start, nullptr, nullptr), 0);
    EXPECT_EQ(start, static_cast<long long>(quoted.size()));
    CsvSplit_destroy(split);
}

// An input of 8 MiB or more is scanned on threads (a smaller one on the
// calling thread alone): the same parts as one thread's scan.
TEST(Split, ALargeInputIsScannedOnThreads) {
    std::string text;
    for (int i = 0; text.size() < (size_t{17} << 19); ++i) {
        text += std::to_string(i) + (i % 5 == 0 ? ",\"two\r\nlines, \"\"q\"\"\"" : ",plain") + "," +
                std::string(400, 'p') + (i % 3 == 0 ? ",x\"y\r\n" : ",z\n");
    }
    TempFile file(text);
    for (bool in_file : {false, true}) {
        SCOPED_TRACE(in_file ? "file" : "text");
        const Source source{in_file, &text, &file.path()};
        ASSERT_EQ(compare_split(source, 1, CSV_STRICT_QUOTES, 5, in_file ? 3 : 4, true), "");
    }
}

// A CR LF pair, a quoted line feed and a doubled quote at every place a cut
// can fall: each of the rows' bytes is the first of some part.
TEST(Split, EveryEdgeOfAShortInput) {
    const std::string text = "a,\"b\r\nc\"\r\n\"\"\"d\",e\r\nf\"g\r\nh\n";
    TempFile file(text);
    for (bool in_file : {false, true}) {
        const Source source{in_file, &text, &file.path()};
        for (int parts = 1; parts <= static_cast<int>(text.size()) + 2; ++parts) {
            SCOPED_TRACE(std::to_string(parts) + " parts" + (in_file ? " file" : " text"));
            ASSERT_EQ(compare_split(source, 0, 0, parts, 2, true), "");
        }
    }
}

// Every part count up to 64 over rows of the shapes a cut can get wrong
// (a quoted line feed, a doubled quote, a quote after data, CR LF in and out
// of quotes), short enough that the cuts fall on every kind of byte, and a
// last row without a line feed; header, options and view on and off.
TEST(Split, EveryPartCountUpTo64) {
    const char *const kRows[] = {"\"q\nlf\",x\r\n",  "\"a\"\"b\",c\n",    "ab\"c,d\"\n",
                                 "e,\"f\r\ng\"\r\n", "\"\"\"\",\"\n\"\n", ",\r\n"};
    std::string text = "h1,h2\r\n";
    for (int i = 0; i < 60; ++i) {
        text += kRows[i % 6];
    }
    text += "end,\"last\"";
    TempFile file(text);
    constexpr unsigned kOptions[] = {0u, CSV_STRICT_FIELD_COUNT | CSV_STRICT_QUOTES};
    for (bool in_file : {false, true}) {
        const Source source{in_file, &text, &file.path()};
        for (int parts = 1; parts <= 64; ++parts) {
            // The header, the options, the view and threads change with
            // the count, so that each is met on and off among the counts
            // (a part's parser costs much under ThreadSanitizer).
            const int header = parts % 2;
            const unsigned options = kOptions[parts / 2 % 2];
            const int threads = parts % 16 == 0 ? 4 : 1;
            SCOPED_TRACE(std::string(in_file ? "file" : "text") + " header " +
                         std::to_string(header) + " options " + std::to_string(options) +
                         " parts " + std::to_string(parts));
            ASSERT_EQ(compare_split(source, header, options, parts, threads, parts / 4 % 2), "");
        }
    }
}

TEST(Split, PartsBeginAtRowsAndAtTheirPositions) {
    // Row 2 holds a quoted line feed; a cut after it falls inside quotes.
    const std::string text = "h\n1\n\"2\n2\"\n3\n";
    CsvSplit *split = CsvSplit_newFromString(text.c_str(), ",", 1, 0, 4);
    ASSERT_EQ(CsvSplit_scan(split, 2), 0);
    std::vector<std::string> parts;
    for (int i = 0; i < CsvSplit_getPartCount(split); ++i) {
        long long start = 0;
        long long end = 0;
        CsvPosition at{};
        ASSERT_EQ(CsvSplit_getPart(split, i, &start, &end, &at), 0);
        parts.push_back(std::to_string(start) + "-" + std::to_string(end) + "@" +
                        std::to_string(at.line) + ":" + std::to_string(at.row));
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"2-4@2:2", "4-10@3:3", "10-12@5:4"}));
    EXPECT_EQ(fields_of(CsvSplit_getHeader(split)), Row{"h"});
    EXPECT_EQ(CsvSplit_getPart(split, 3, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(CsvParser_newPart(split, 3), nullptr);
    CsvSplit_destroy(split);
}

// Where the input must be refused, the text that says why.
TEST(Split, RefusalsSayWhy) {
    TempFile file("a\n");
    const std::string dir = file.dir();
    const std::string missing = dir + "/missing.csv";
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        CsvSplit *split;
        std::string error;
    };
    const Case cases[] = {
        {CsvSplit_newFromFile(nullptr, ",", 0, 0, 2), CSV_ERROR_NULL_PATH},
        {CsvSplit_newFromString(nullptr, ",", 0, 0, 2), CSV_ERROR_NULL_TEXT},
        {CsvSplit_newFromString("a", "\"", 0, 0, 2), CSV_ERROR_DELIMITER},
        {CsvSplit_newFromString("a", ",", 0, 0x80, 2), CSV_ERROR_OPTIONS},
        {CsvSplit_newFromString("a", ",", 0, 0, 0), CSV_ERROR_PARTS},
        {CsvSplit_newFromFile(missing.c_str(), ",", 0, 0, 2),
         "Error opening CSV file for reading: " + missing + " : " + errno_text(ENOENT)},
        {CsvSplit_newFromFile(dir.c_str(), ",", 0, 0, 2),
         "Error opening CSV file for reading: " + dir + " : " + errno_text(EISDIR)},
        {CsvSplit_newFromFile(fifo.c_str(), ",", 0, 0, 2),
         "Cannot split a CSV file that is not a regular file: " + fifo},
        {CsvSplit_newFromString("h\n\"open", ",", 0, 0, 2), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        const char *error = CsvSplit_getErrorMessage(c.split);
        EXPECT_EQ(error != nullptr ? error : "", c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(CsvSplit_getPieceCount(c.split), 0);
            EXPECT_EQ(CsvSplit_scan(c.split, 1), 1);
            EXPECT_EQ(CsvSplit_getPartCount(c.split), 0);
            EXPECT_EQ(CsvParser_newPart(c.split, 0), nullptr);
        }
        CsvSplit_destroy(c.split);
    }
}

TEST(Split, ThreadCountsAndPiecesOutOfOrder) {
    const std::string text = "a\nb\nc\nd\n";
    for (int threads : {0, -3}) {
        CsvSplit *split = CsvSplit_newFromString(text.c_str(), ",", 0, 0, 4);
        EXPECT_EQ(CsvSplit_scan(split, threads), 1);
        EXPECT_STREQ(CsvSplit_getErrorMessage(split), CSV_ERROR_THREADS);
        CsvSplit_destroy(split);
    }
    // The host's own threads: a piece left out, then scanned, in any order;
    // more threads than pieces.
    CsvSplit *split = CsvSplit_newFromString(text.c_str(), ",", 0, 0, 4);
    ASSERT_EQ(CsvSplit_getPieceCount(split), 4);
    EXPECT_EQ(CsvSplit_scanPiece(split, 4), 1);
    EXPECT_EQ(CsvSplit_scanPiece(split, 3), 0);
    EXPECT_EQ(CsvSplit_scanPiece(split, 1), 0);
    EXPECT_EQ(CsvSplit_getPartCount(split), 0);
    EXPECT_EQ(CsvSplit_finish(split), 1);
    EXPECT_STREQ(CsvSplit_getErrorMessage(split), CSV_ERROR_PIECE);
    CsvSplit_destroy(split);
    split = CsvSplit_newFromString(text.c_str(), ",", 0, 0, 4);
    for (int piece : {2, 0, 3, 1}) {
        EXPECT_EQ(CsvSplit_scanPiece(split, piece), 0);
    }
    EXPECT_EQ(CsvSplit_finish(split), 0);
    EXPECT_EQ(CsvSplit_getPartCount(split), 4);
    CsvSplit_destroy(split);
    const Source source{false, &text, nullptr};
    EXPECT_EQ(compare_split(source, 0, 0, 3, 64, true), "");
}

// A file changed after the split: the scan, or a part's parser, refuses it
// rather than hand out rows of the new contents.
TEST(Split, AChangedFileIsRefused) {
    TempFile file("a,b\nc,d\ne,f\n");
    const std::string changed = "CSV file changed since it was split: " + file.path();
    CsvSplit *split = CsvSplit_newFromFile(file.path().c_str(), ",", 0, 0, 2);
    ASSERT_EQ(CsvSplit_scan(split, 2), 0);
    CsvParser *before = CsvParser_newPart(split, 1);
    CsvParser *reading = CsvParser_newPart(split, 0);
    CsvRow *row = CsvParser_getRow(reading);
    EXPECT_EQ(fields_of(row), (Row{"a", "b"}));
    release(row);
    file.write("a,b\nc,d\ne,f\ng,h\n");
    EXPECT_EQ(CsvParser_getRow(before), nullptr);
    EXPECT_EQ(error_of(before), changed);
    EXPECT_EQ(CsvParser_getRow(before), nullptr); // and so on
    EXPECT_EQ(error_of(before), changed);
    CsvParser_destroy(before);
    CsvParser_destroy(reading);
    CsvSplit_destroy(split);

    split = CsvSplit_newFromFile(file.path().c_str(), ",", 0, 0, 2);
    file.write("x\n");
    EXPECT_EQ(CsvSplit_scan(split, 2), 1);
    EXPECT_EQ(std::string(CsvSplit_getErrorMessage(split)), changed);
    CsvSplit_destroy(split);
}

// A string-mode part reads the split's text, which outlives the split.
TEST(Split, PartsOutliveTheirSplit) {
    const std::string text = "h\n1\n2\n";
    CsvSplit *split = CsvSplit_newFromString(text.c_str(), ",", 1, 0, 2);
    ASSERT_EQ(CsvSplit_scan(split, 1), 0);
    ASSERT_EQ(CsvSplit_getPartCount(split), 2);
    CsvParser *part = CsvParser_newPart(split, 1);
    CsvSplit_destroy(split);
    EXPECT_EQ(fields_of(CsvParser_getHeader(part)), Row{"h"});
    EXPECT_EQ(CsvParser_setOptions(part, CSV_STRICT_QUOTES), 1); // the split's stay
    const CsvRow *row = CsvParser_getRowView(part);
    EXPECT_EQ(fields_of(row), Row{"2"});
    EXPECT_EQ(CsvParser_getRowView(part), nullptr);
    CsvParser_destroy(part);
}

// Parts read on threads of the host, each with its own parser, at once.
struct PartWork {
    const CsvSplit *split;
    int part;
    long long fields;
};

void *read_part(void *argument) {
    auto *work = static_cast<PartWork *>(argument);
    CsvParser *parser = CsvParser_newPart(work->split, work->part);
    while (const CsvRow *row = CsvParser_getRowView(parser)) {
        work->fields += row->numFields;
    }
    CsvParser_destroy(parser);
    return nullptr;
}

TEST(Split, PartsReadOnThreadsAtOnce) {
    std::string text = "id,text\n";
    for (int i = 0; i < 4000; ++i) {
        text += std::to_string(i) + (i % 3 ? ",plain\n" : ",\"two\nlines, \"\"quoted\"\"\"\n");
    }
    TempFile file(text);
    CsvSplit *split = CsvSplit_newFromFile(file.path().c_str(), ",", 1, 0, 8);
    ASSERT_EQ(CsvSplit_scan(split, 8), 0);
    const int count = CsvSplit_getPartCount(split);
    ASSERT_EQ(count, 8);
    std::vector<PartWork> work(static_cast<size_t>(count));
    std::vector<pthread_t> threads(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        work[i] = PartWork{split, i, 0};
        ASSERT_EQ(pthread_create(&threads[i], nullptr, read_part, &work[i]), 0);
    }
    long long fields = 0;
    for (int i = 0; i < count; ++i) {
        pthread_join(threads[i], nullptr);
        fields += work[i].fields;
    }
    EXPECT_EQ(fields, 8000);
    CsvSplit_destroy(split);
}

} // namespace
