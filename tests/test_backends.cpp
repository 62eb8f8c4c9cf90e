// The row reader over each bulk scanner (SSE2, portable, and the step
// reader that takes every byte through the rules), building owned rows and
// the row view, the view also through each kernel set's block reader, in one
// process, against the literal reference reader: rows, error text and
// position after every call, in string mode and in file mode with stream
// buffers small enough that rows straddle refills. The library's sources are
// compiled into this binary, since csv::read_row_with is not exported.
#include "csv_internal.h"
#include "differential_hooks.h"
#include "kernel_hooks.h"
#include "kernels.h"
#include "reader_cases.h"
#include "reference_reader.h"
#include "row_view_storage.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace csvtest;
namespace diff = csvtest::differential;

namespace {

// String mode, and streams whose buffers are small enough that rows
// straddle refills (0: unbuffered).
const std::vector<diff::Source> &backend_sources() {
    static const std::vector<diff::Source> sources = [] {
        std::vector<diff::Source> all = {diff::string_source()};
        for (const size_t size : {0, 1, 2, 7, 16, 33, 4096}) {
            all.push_back(diff::memory_stream_source(size));
        }
        return all;
    }();
    return sources;
}

// Every scanner in every mode gives the reference reader's trace, with the
// options `options` set.
void expect_as_reference(const std::string &input, const char *delimiter, unsigned options = 0) {
    diff::Options o;
    o.delimiter = delimiter;
    o.flags = options;
    const std::string difference = diff::first_difference(
        input, o, diff::scanner_readers(), backend_sources(), diff::reference_reader(true));
    ASSERT_EQ(difference, "");
}

// The options' rules meet every case: each alone, and all together.
const unsigned kOptionSets[] = {0, CSV_SKIP_BOM, CSV_STRICT_QUOTES, CSV_STRICT_FIELD_COUNT,
                                CSV_SKIP_BOM | CSV_STRICT_QUOTES | CSV_STRICT_FIELD_COUNT};

// One test per case of the table, so that one failure does not hide the rest.
class BackendCases : public testing::TestWithParam<size_t> {};

TEST_P(BackendCases, EveryScannerAsTheReferenceWithEveryOptionSet) {
    const ReaderCase &c = reader_cases()[GetParam()];
    for (const unsigned options : kOptionSets) {
        expect_as_reference(c.input, c.delimiter.c_str(), options);
        if (HasFatalFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BackendCases, testing::Range<size_t>(0, reader_cases().size()),
                         [](const auto &info) {
                             return std::string(reader_cases()[info.param].name);
                         });

// Inputs made of the pieces the fast paths look at: short quoted fields,
// closing quotes before a delimiter, a line feed or CR LF, doubled quotes,
// empty fields, and runs of ordinary bytes that cross 8- and 16-byte
// boundaries; NUL and high bytes for file mode.
TEST(Backends, RandomInputsOfShortQuotedAndPlainFields) {
    const std::vector<std::string> pieces = {
        "\"",
        ",",
        ";",
        "\n",
        "\r\n",
        "\r",
        "\"\"",
        "\",",
        "\"\n",
        "x",
        " ",
        "\xFF",
        std::string(1, '\0'),
        "\",\"",
        "\"\r\n",
        "\"\"\"",
    };
    std::mt19937 random(20261222);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> run(0, 40);
    // Some inputs start with a byte-order mark, whole or broken off.
    const std::string marks[] = {"", "\xEF\xBB\xBF", "\xEF\xBB", "\xEF", "\xEF\xBB\xBF\""};
    for (int round = 0; round < 400; ++round) {
        std::string input = marks[(round / 5) % 5];
        while (input.size() < 20 + static_cast<size_t>(round) / 2) {
            if (percent(random) < 25) {
                input += std::string(static_cast<size_t>(run(random)), 'a');
            } else {
                input += pieces[piece(random)];
            }
        }
        expect_as_reference(input, round % 3 == 0 ? ";" : ",", kOptionSets[round % 5]);
        if (HasFatalFailure()) {
            return;
        }
    }
}

} // namespace

// The view's block reader takes a row 64 bytes at a time: every piece it
// treats apart (a closing quote before a field end, CR LF, a doubled quote,
// a quote after data, a lone CR) at every offset around the first block's end
// and the second's, in a row and in the one after it.
TEST(Backends, PiecesAtEveryOffsetAroundABlockEnd) {
    const std::vector<std::string> pieces = {
        "\"a\",b", "\"a\"\r\n", "\r\n",  "\"\"\"\",", "ab\"c,d", "a\"\"b,c",  "\"a\"b\"c,d",
        "x\ry",    "\"\r\n\"",  "\",\"", ",,,,",      "\"\",",   "\"a\"\"\"", "\"\"\r\n",
    };
    for (const std::string &piece : pieces) {
        for (size_t offset = 50; offset < 140; ++offset) {
            std::string input = std::string(offset / 3, 'x') + ",\"" +
                                std::string(offset - offset / 3, 'y') + "\"," + piece + "\n";
            input += input.substr(0, offset) + piece + "\r\nlast," + piece;
            SCOPED_TRACE(offset);
            expect_as_reference(input, ",");
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

// Long inputs of the rows the block reader takes (quoted fields holding
// delimiters, line feeds, CR LF and doubled quotes; empty fields; rows of more
// than 64 fields and of many blocks), with now and then one it declines.
TEST(Backends, RandomRowsOfManyBlocks) {
    const std::vector<std::string> fields = {
        "",
        "a",
        "12345",
        "\"\"",
        "\"x\"",
        "\"a,b\"",
        "\"line\nfeed\"",
        "\"cr\r\nlf\"",
        "\"say \"\"hi\"\"\"",
        "\"\"\"\"",
        std::string(70, 'p'),
        "\"" + std::string(90, 'q') + "\"",
    };
    const std::vector<std::string> rare = {"a\"b", "\"a\"b", "x\ry", std::string(1, '\0')};
    std::mt19937 random(20261223);
    std::uniform_int_distribution<size_t> field(0, fields.size() - 1);
    std::uniform_int_distribution<size_t> rare_field(0, rare.size() - 1);
    std::uniform_int_distribution<int> count(1, 90);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int round = 0; round < 60; ++round) {
        std::string input;
        for (int row = 0; row < 6; ++row) {
            const int n = count(random);
            for (int i = 0; i < n; ++i) {
                input += i > 0 ? "," : "";
                input += percent(random) < 2 ? rare[rare_field(random)] : fields[field(random)];
            }
            input += percent(random) < 30 ? "\r\n" : "\n";
        }
        expect_as_reference(input, ",");
        if (HasFatalFailure()) {
            return;
        }
    }
}

// A row given to a whole-row reader of the view (the block reader, the
// index): whether it takes the row, and the fields it must then give.
struct WholeRowCase {
    std::string row;  // what the reader is given: the row...
    std::string rest; // ...and more of the window
    bool taken;
    Row fields;
};

// Each case through `read`: taken or declined as the case says, and a row
// taken laid out as the view's rows are.
void check_whole_rows(csv::ViewBlockReader read, const char *name,
                      const std::vector<WholeRowCase> &cases) {
    csv::RowView view{};
    ASSERT_TRUE(csv::start_view_row(view));
    for (const WholeRowCase &c : cases) {
        const std::string input = c.row + c.rest;
        const std::string shown = std::string(name) + " " + testing::PrintToString(input);
        const auto *p = reinterpret_cast<const unsigned char *>(input.data());
        csv::ViewBlockRow row{};
        const bool taken = read(view, p, p + input.size(), ',', row);
        EXPECT_EQ(taken, c.taken) << shown;
        if (taken != c.taken) {
            break;
        }
        if (c.taken) {
            view.row.numFields = row.fields;
            EXPECT_EQ(fields_of(&view.row), c.fields) << shown;
            EXPECT_EQ(row.next, p + c.row.size()) << shown;
            for (int i = 0; i < row.fields; ++i) {
                EXPECT_EQ(view.lengths[i], strlen(view.row.fields[i])) << shown << " field " << i;
            }
            // The fields lie one after the other, the last one's NUL ending
            // what the row used (a NUL of the input ends a text sooner).
            const char *last = view.row.fields[row.fields - 1];
            if (c.row.find('\0') == std::string::npos) {
                EXPECT_EQ(view.bytes + row.used, last + strlen(last) + 1) << shown;
            }
        }
    }
    csv::release_view(view);
}

// Which rows the block reader of every kernel set this processor runs takes;
// the rest are the general reader's (the tests above compare the two).
TEST(Backends, TheBlockReaderTakesWellFormedRowsAndDeclinesTheRest) {
    using Case = WholeRowCase;
    const std::string wide(100, 'w');
    const std::vector<Case> cases = {
        {"a,b\n", "c", true, {"a", "b"}},
        {"\"a,b\",\"c\"\"d\",\"\"\r\n", "", true, {"a,b", "c\"d", ""}},
        {"\"l\nf\",\"c\r\nr\"\n", "x\n", true, {"l\nf", "c\nr"}},
        {"\"a\"b,c\n", "", true, {"a\"b", "c"}},
        {wide + ",\"" + wide + "\"\n", "", true, {wide, wide}},
        {"\n", "\n", true, {""}},
        {"a,b", "", false, {}},           // no row end before the window's
        {"ab\"c,d\n", "", false, {}},     // a quote after data
        {"\"a\"b\"c,d\n", "", false, {}}, // the same after a closing quote
        {"x\ry\n", "", false, {}},        // a CR not before a LF
        {"\"open,\nrow", "", false, {}},  // quoted up to the window's end
        {wide + "\r", "", false, {}},
    };
    const csv::KernelSets sets = csv::kernels_with_block_readers();
    for (size_t set = 0; set < sets.count; ++set) {
        const csv::ViewBlockReader read = sets.sets[set]->read_view_block;
        ASSERT_NE(read, nullptr) << sets.sets[set]->name;
        std::printf("the %s block reader\n", sets.sets[set]->name);
        check_whole_rows(read, sets.sets[set]->name, cases);
    }
}

// Which rows the view's index of every kernel set this processor runs
// takes: every row that ends in the window, whatever its quoting; the rest
// are the general reader's (the tests above compare the two).
TEST(Backends, TheIndexTakesEveryRowThatEndsInTheWindow) {
    using Case = WholeRowCase;
    const std::string wide(100, 'w');
    const std::string longer(20000, 'l'); // more than one index holds
    const std::vector<Case> cases = {
        {"a,b\n", "c", true, {"a", "b"}},
        {"\"a,b\",\"c\"\"d\",\"\"\r\n", "", true, {"a,b", "c\"d", ""}},
        {"\"l\nf\",\"c\r\nr\"\n", "x\n", true, {"l\nf", "c\nr"}},
        {"\"a\"b,c\n", "", true, {"a\"b", "c"}},
        {wide + ",\"" + wide + "\"\n", "", true, {wide, wide}},
        {"\n", "\n", true, {""}},
        {"ab\"c,d\n", "", true, {"ab\"c", "d"}},                // a quote after data
        {"\"a\"b\"c,d\n", "", true, {"a\"b\"c", "d"}},          // the same after a closing quote
        {"ab\"\"c,d\"\n", "\n", true, {"ab\"c,d"}},             // a pair after data opens quotes
        {"x\ry,\r\"q\"\r\n", "", true, {"xy", "q"}},            // CRs, one before a quote
        {std::string("n\0l,\"\0\"\n", 8), "", true, {"n", ""}}, // NULs end the texts
        {"a,b", "", false, {}},                                 // no row end before the window's
        {"\"open,\nrow", "", false, {}},                        // quoted up to the window's end
        {wide + "\r", "", false, {}},
        {longer + "\n", "", false, {}},
    };
    const csv::KernelSets sets = csv::kernels_with_block_readers();
    for (size_t set = 0; set < sets.count; ++set) {
        const csv::ViewBlockReader read = sets.sets[set]->read_view_indexed;
        ASSERT_NE(read, nullptr) << sets.sets[set]->name;
        std::printf("the %s index\n", sets.sets[set]->name);
        check_whole_rows(read, sets.sets[set]->name, cases);
    }
}
