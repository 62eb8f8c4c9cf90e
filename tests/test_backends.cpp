// The row reader over each bulk scanner (SSE2, portable, and the step
// reader that takes every byte through the rules), building owned rows and
// the row view, the view also through each kernel set's block reader, in one
// process, against the literal reference reader: rows, error text and
// position after every call, in string mode and in file mode with stream
// buffers small enough that rows straddle refills. The library's sources are
// compiled into this binary, since csv::read_row_with is not exported.
#include "csv_internal.h"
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

namespace {

struct Trace {
    Rows rows;
    std::vector<std::string> errors;
    std::vector<long> positions;
    // After each call: where its row began, and the quote open at the end
    // (byte -1 when none), as "byte line row".
    std::vector<std::string> row_starts;
    std::vector<std::string> open_quotes;
};

std::string shown(const CsvPosition &p) {
    return std::to_string(p.byte) + " " + std::to_string(p.line) + " " + std::to_string(p.row);
}

// The positions of the library's parsers, or of the reference's.
void add_positions(Trace &t, CsvParser *parser, bool reference) {
    CsvPosition start = {-1, -1, -1}, open = {-1, -1, -1};
    if (reference) {
        reference_row_position(parser, &start);
        reference_open_quote_position(parser, &open);
    } else {
        CsvParser_getRowPosition(parser, &start);
        CsvParser_getOpenQuotePosition(parser, &open);
    }
    t.row_starts.push_back(shown(start));
    t.open_quotes.push_back(shown(open));
}

// With `owned` false the rows are the parser's (the row view): not released,
// and their lengths are checked.
template <class Read>
Trace trace(CsvParser *parser, Read read, bool owned = true, bool reference = false) {
    Trace t;
    for (int calls = 0; calls < 100000; ++calls) {
        CsvRow *row = read(parser);
        t.errors.push_back(error_of(parser));
        t.positions.push_back(parser->fromString ? parser->textPosition : ftell(parser->inputFile));
        add_positions(t, parser, reference);
        if (row == nullptr) {
            break;
        }
        t.rows.push_back(fields_of(row));
        if (owned) {
            release(row);
        } else {
            const size_t *lengths = CsvParser_getRowViewLengths(parser);
            for (int i = 0; i < row->numFields; ++i) {
                EXPECT_EQ(lengths[i], strlen(row->fields[i])) << "field " << i;
            }
        }
    }
    return t;
}

// A reader: a scanner, building owned rows or the row view; a view read
// goes through the block reader of `kernels` (the parser's when null) and,
// for the rows that one declines, the general reader over the scanner.
struct Reader {
    csv::Scanner scanner;
    bool view;
    const csv::Kernels *kernels;
    std::string name;
};

// Kernels with no block reader: every view row through the general reader.
const csv::Kernels &general_reader_only() {
    static const csv::Kernels kernels = {"none", csv::fastest_kernels().count_line_feeds, nullptr};
    return kernels;
}

// Each scanner building owned rows and the view through the general reader
// alone, then the view through every kernel set's block reader this
// processor runs, over the scanner of the builds that have it (the portable
// kernels over the portable scanner).
const std::vector<Reader> &readers() {
    static const std::vector<Reader> all = [] {
        const csv::Scanner scanners[] = {csv::Scanner::Sse2, csv::Scanner::Portable,
                                         csv::Scanner::Step};
        std::vector<Reader> readers;
        for (const csv::Scanner scanner : scanners) {
            const std::string name = " scanner " + std::to_string(static_cast<int>(scanner));
            readers.push_back({scanner, false, nullptr, name + " rows"});
            readers.push_back({scanner, true, &general_reader_only(), name + " view"});
        }
        const csv::KernelSets sets = csv::kernels_with_block_readers();
        for (size_t i = 0; i < sets.count; ++i) {
            const csv::Kernels *kernels = sets.sets[i];
            const bool portable = std::string(kernels->name) == "portable";
            readers.push_back({portable ? csv::Scanner::Portable : csv::Scanner::Sse2, true,
                               kernels, std::string(" view, ") + kernels->name + " blocks"});
        }
        return readers;
    }();
    return all;
}

const size_t kBufferSizes[] = {0, 1, 2, 7, 16, 33, 4096}; // 0: unbuffered

// A file-mode parser reading `input` from memory with a stream buffer of
// `buffer_size` bytes; `storage` holds the bytes and the buffer.
CsvParser *file_parser(const std::string &input, const char *delimiter, size_t buffer_size,
                       std::vector<char> &storage) {
    CsvParser *parser = CsvParser_new("memory", delimiter, 0);
    storage.assign(input.begin(), input.end());
    storage.resize(input.size() + buffer_size + 1);
    FILE *stream =
        input.empty() ? fopen("/dev/null", "r") : fmemopen(storage.data(), input.size(), "r");
    if (buffer_size == 0) {
        setvbuf(stream, nullptr, _IONBF, 0);
    } else {
        setvbuf(stream, storage.data() + input.size(), _IOFBF, buffer_size);
    }
    parser->inputFile = stream;
    return parser;
}

void expect_same(const Trace &t, const Trace &reference, const std::string &where) {
    ASSERT_EQ(t.rows, reference.rows) << where;
    ASSERT_EQ(t.errors, reference.errors) << where;
    ASSERT_EQ(t.positions, reference.positions) << where;
    ASSERT_EQ(t.row_starts, reference.row_starts) << where << " (row positions)";
    ASSERT_EQ(t.open_quotes, reference.open_quotes) << where << " (open quotes)";
}

// Every scanner in every mode gives the reference reader's trace, with the
// options `options` set.
void expect_as_reference(const std::string &input, const char *delimiter, unsigned options = 0) {
    const std::string where = testing::PrintToString(input) + " options " + std::to_string(options);
    const bool text_mode = input.find('\0') == std::string::npos;
    Trace text_reference;
    if (text_mode) {
        CsvParser *parser = CsvParser_new_from_string(input.c_str(), delimiter, 0);
        reference_set_options(parser, options);
        text_reference = trace(parser, reference_read_row, true, true);
        reference_destroy(parser);
    }
    for (size_t buffer_size : kBufferSizes) {
        std::vector<char> storage;
        CsvParser *reference = file_parser(input, delimiter, buffer_size, storage);
        reference_set_options(reference, options);
        const Trace file_reference = trace(reference, reference_read_row, true, true);
        reference_destroy(reference);
        for (const Reader &reader : readers()) {
            auto read = [&reader](CsvParser *p) {
                if (reader.kernels != nullptr) {
                    csv::block_of(p).kernels = reader.kernels; // the tests' hook
                }
                return reader.view ? csv::read_view_with(p, reader.scanner)
                                   : csv::read_row_with(p, reader.scanner);
            };
            std::vector<char> fast_storage;
            CsvParser *fast = file_parser(input, delimiter, buffer_size, fast_storage);
            CsvParser_setOptions(fast, options);
            const Trace t = trace(fast, read, !reader.view);
            CsvParser_destroy(fast);
            expect_same(t, file_reference,
                        where + reader.name + " buffer " + std::to_string(buffer_size));
            if (text_mode && buffer_size == 0) {
                CsvParser *text = CsvParser_new_from_string(input.c_str(), delimiter, 0);
                CsvParser_setOptions(text, options);
                const Trace s = trace(text, read, !reader.view);
                CsvParser_destroy(text);
                expect_same(s, text_reference, where + reader.name + " text");
            }
        }
    }
}

// The options' rules meet every case: each alone, and all together.
const unsigned kOptionSets[] = {0, CSV_SKIP_BOM, CSV_STRICT_QUOTES, CSV_STRICT_FIELD_COUNT,
                                CSV_SKIP_BOM | CSV_STRICT_QUOTES | CSV_STRICT_FIELD_COUNT};

TEST(Backends, CaseTable) {
    for (const ReaderCase &c : reader_cases()) {
        SCOPED_TRACE(c.name);
        for (unsigned options : kOptionSets) {
            expect_as_reference(c.input, c.delimiter.c_str(), options);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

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

// Which rows the block reader of every kernel set this processor runs takes;
// the rest are the general reader's (the tests above compare the two).
TEST(Backends, TheBlockReaderTakesWellFormedRowsAndDeclinesTheRest) {
    struct Case {
        std::string row;  // what the block reader is given: the row...
        std::string rest; // ...and more of the window
        bool taken;
        Row fields;
    };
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
        csv::RowView view{};
        ASSERT_TRUE(csv::start_view_row(view));
        for (const Case &c : cases) {
            const std::string input = c.row + c.rest;
            const std::string shown =
                std::string(sets.sets[set]->name) + " " + testing::PrintToString(input);
            const auto *p = reinterpret_cast<const unsigned char *>(input.data());
            csv::ViewBlockRow row{};
            ASSERT_EQ(read(view, p, p + input.size(), ',', row), c.taken) << shown;
            if (c.taken) {
                view.row.numFields = row.fields;
                EXPECT_EQ(fields_of(&view.row), c.fields) << shown;
                EXPECT_EQ(row.next, p + c.row.size()) << shown;
                for (int i = 0; i < row.fields; ++i) {
                    EXPECT_EQ(view.lengths[i], strlen(view.row.fields[i]))
                        << shown << " field " << i;
                }
                // The fields lie one after the other, the last one's NUL
                // ending what the row used.
                const char *last = view.row.fields[row.fields - 1];
                EXPECT_EQ(view.bytes + row.used, last + strlen(last) + 1) << shown;
            }
        }
        free(view.row.fields);
        free(view.bytes);
        free(view.lengths);
    }
}
