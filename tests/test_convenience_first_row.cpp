// The single-row calls (CSVFieldCount, parseCSV, parseCSVToBuffer,
// parseCSVToFile and the calls with options) read the first row from a parser
// made over a prefix of the text, and over longer ones while the row may go
// on past the prefix's end. Their answers must be those of the first row of
// the whole text wherever that row ends around a prefix's end, and they must
// never read the text far past the first row.
#include "CSV.h"
#include "convenience_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kMark = "\xEF\xBB\xBF";

std::string escaped(const std::string &field) {
    std::string out;
    size_t from = 0;
    for (size_t at; (at = field.find('\n', from)) != std::string::npos; from = at + 1) {
        out.append(field, from, at - from).append("\\\\n\\\\");
    }
    return out.append(field, from);
}

// What the calls must answer: the first row as a parser over the whole text
// reads it, and the reason when it gives none.
struct FirstRowAnswer {
    int status = 0;
    std::vector<std::string> fields;
    std::string reason;
};

FirstRowAnswer whole_text_answer(const std::string &text, unsigned options) {
    FirstRowAnswer answer;
    CsvParser *parser = CsvParser_new_from_string(text.c_str(), ",", 0);
    EXPECT_EQ(CsvParser_setOptions(parser, options), 0);
    CsvRow *row = CsvParser_getRow(parser);
    if (row != nullptr) {
        for (int i = 0; i < row->numFields; ++i) {
            answer.fields.emplace_back(row->fields[i]);
        }
        CsvParser_free_row(row);
    } else if (!text.empty() && !((options & CSV_SKIP_BOM) != 0 && text == kMark)) {
        const std::string error = CsvParser_getErrorMessage(parser);
        answer.status = 3;
        answer.reason = error == CSV_ERROR_REACHED_EOF ? CSV_ERROR_NO_ROW : error;
    }
    CsvParser_destroy(parser);
    return answer;
}

void expect_first_row(const std::string &text, unsigned options, const std::string &out) {
    const FirstRowAnswer want = whole_text_answer(text, options);
    char reason[256];

    int count = -1;
    EXPECT_EQ(CSVFieldCountWithOptions(&count, text.c_str(), ",", options, reason, sizeof reason),
              want.status);
    EXPECT_EQ(count, static_cast<int>(want.fields.size()));
    EXPECT_EQ(reason, want.reason);

    // Every field of a short row; the first, a middle and the last of a long one.
    std::vector<size_t> columns;
    for (size_t i = 0; i < want.fields.size(); ++i) {
        if (want.fields.size() <= 8 || i == 0 || i == want.fields.size() / 2 ||
            i + 1 == want.fields.size()) {
            columns.push_back(i);
        }
    }
    for (size_t i : columns) {
        SCOPED_TRACE("column " + std::to_string(i + 1));
        const std::string field = escaped(want.fields[i]);
        std::vector<char> output(field.size() + 1);
        int needed = -1;
        EXPECT_EQ(parseCSVToBufferWithOptions(output.data(), static_cast<int>(output.size()),
                                              &needed, text.c_str(), ",", static_cast<int>(i + 1),
                                              options, reason, sizeof reason),
                  0);
        EXPECT_EQ(needed, static_cast<int>(output.size()));
        EXPECT_EQ(std::string(output.data()), field);
        if (options == 0) {
            std::fill(output.begin(), output.end(), '#');
            EXPECT_EQ(parseCSV(output.data(), text.c_str(), ",", static_cast<int>(i + 1)), 0);
            EXPECT_EQ(std::string(output.data()), field);
        }
    }
    const int past = static_cast<int>(want.fields.size()) + 1;
    char small[8];
    int needed = -1;
    EXPECT_EQ(parseCSVToBufferWithOptions(small, sizeof small, &needed, text.c_str(), ",", past,
                                          options, reason, sizeof reason),
              want.status == 0 && !want.fields.empty() ? 2 : want.status);

    StatusBuffer status;
    EXPECT_EQ(parseCSVToFileWithOptions(out.c_str(), text.c_str(), ",", options, status.get(),
                                        reason, sizeof reason),
              want.status);
    EXPECT_EQ(reason, want.reason);
    std::string lines;
    for (const std::string &field : want.fields) {
        lines += escaped(field) + "\n";
    }
    EXPECT_EQ(readFile(out), lines);
}

// A text whose byte number `at` is the first byte of `tail`, after `head`
// and a run of `pad` (the row's data, the inside of a quoted field, or
// carriage returns).
std::string with_tail_at(size_t at, const std::string &head, const std::string &tail,
                         char pad = 'p') {
    return head + std::string(at - head.size(), pad) + tail;
}

std::string many_fields(int n) {
    std::string row;
    for (int i = 0; i < n; ++i) {
        row += "f,";
    }
    return row;
}

using FirstRowOfALongText = TempDirTest;

struct EdgeCase {
    const char *name;
    std::string head;    // the text's start
    std::string tail;    // put at the offsets around a prefix's end
    bool at_last_prefix; // also around the last prefix's end (each text a MiB)
    char pad = 'p';      // what lies between the head and the tail
};

// The ends of the first two prefixes (4096 and 16384 bytes), and of the last
// one (1 MiB), past which the whole text is read.
const size_t kPrefixEnds[] = {4096, 16384};
const size_t kLastPrefixEnd = size_t{1} << 20;

TEST_F(FirstRowOfALongText, SameAsTheWholeTextsAroundEveryPrefixEnd) {
    const EdgeCase cases[] = {
        {"line feed ends the row", "a,", "\nrest,of\nthe,text\n", true},
        {"line feed inside quotes", "a,\"", "\nb\",c\nd,e\n", true},
        {"closing quote then line feed", "\"", "\"\nd,e,f\n", false},
        {"doubled quote", "\"", "\"\"x\",y\nz\n", false},
        {"quote after data", "a,", "\"\"b,c\nd\n", false},
        {"carriage return then line feed", "a,", "\r\nb,c\n", true},
        {"carriage return then data", "a,", "\rb,c\nd\n", false},
        {"carriage returns only", "", "\r\r\r\r\r\r", false, '\r'},
        {"carriage returns then a row", "", "\r\r\r\ra,b\n", true, '\r'},
        {"lone quote, carriage returns, then data", "\"", "\r\rx,y\nz\n", false, '\r'},
        {"a quote never closed", "a,\"", "still inside,\n", false},
        {"many fields", many_fields(1500), ",,,,,,,,\n,\n", false},
        {"byte-order mark", kMark + "m,", "\nn\n", false},
    };
    for (const EdgeCase &c : cases) {
        for (size_t end : kPrefixEnds) {
            for (int delta = -3; delta <= 2; ++delta) {
                const std::string text = with_tail_at(end + delta, c.head, c.tail, c.pad);
                for (unsigned options : {0U, CSV_SKIP_BOM | CSV_STRICT_QUOTES}) {
                    SCOPED_TRACE(std::string(c.name) + ", at " + std::to_string(end) + " " +
                                 std::to_string(delta) + ", options " + std::to_string(options));
                    expect_first_row(text, options, path("out.txt"));
                }
            }
        }
        for (int delta = -1; c.at_last_prefix && delta <= 0; ++delta) {
            SCOPED_TRACE(std::string(c.name) + ", at the last prefix's end " +
                         std::to_string(delta));
            expect_first_row(with_tail_at(kLastPrefixEnd + delta, c.head, c.tail, c.pad), 0,
                             path("out.txt"));
        }
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

// A row whose field runs on past every prefix (a quote never closed), and
// a text of nothing but carriage returns: the whole text decides.
TEST_F(FirstRowOfALongText, RowLongerThanTheLastPrefix) {
    const size_t past = kLastPrefixEnd + 4096;
    const std::string open = "a,\"" + std::string(past, 'q') + "\nr";
    const std::string returns(past, '\r');
    for (const std::string *text : {&open, &returns}) {
        for (unsigned options : {0U, CSV_STRICT_QUOTES}) {
            SCOPED_TRACE(std::to_string(text->size()) + " bytes, options " +
                         std::to_string(options));
            expect_first_row(*text, options, path("out.txt"));
        }
    }
}

// The text lies in readable pages followed by one that cannot be read and
// never ends before it: a call that read or measured the whole text, rather
// than the first row and the prefix around it, would fault.
TEST_F(FirstRowOfALongText, BytesFarPastTheFirstRowAreNeverRead) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t readable = std::max(size_t{64} * 1024, page);
    void *pages =
        mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char *>(pages) + readable, page, PROT_NONE), 0);
    char *text = static_cast<char *>(pages);
    std::memset(text, 'x', readable);
    const char row[] = "a,\"b\nc\",d\n";
    std::memcpy(text, row, sizeof row - 1);

    int count = -1;
    EXPECT_EQ(CSVFieldCount(&count, text, ","), 0);
    EXPECT_EQ(count, 3);
    char field[32];
    EXPECT_EQ(parseCSV(field, text, ",", 2), 0);
    EXPECT_STREQ(field, "b\\\\n\\\\c");
    int needed = -1;
    EXPECT_EQ(parseCSVToBuffer(field, sizeof field, &needed, text, ",", 3), 0);
    EXPECT_STREQ(field, "d");
    char reason[64];
    EXPECT_EQ(
        CSVFieldCountWithOptions(&count, text, ",", CSV_STRICT_FIELD_COUNT, reason, sizeof reason),
        0);
    const std::string out = path("out.txt");
    StatusBuffer status;
    EXPECT_EQ(parseCSVToFile(out.c_str(), text, ",", status.get()), 0);
    EXPECT_EQ(readFile(out), "a\nb\\\\n\\\\c\nd\n");
    munmap(pages, readable + page);
}

} // namespace
