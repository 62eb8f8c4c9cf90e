// The fast paths against the rules, over every (state, byte) pair: the bulk
// scanners stop exactly on the bytes that `transition` does more with than
// store, and the view's block reader of every kernel set, wherever it takes
// a row, reads it as the step reader does. Compiled with the library's
// sources, as the backend tests are.
#include "csv_internal.h"
#include "differential.h"
#include "kernel_hooks.h"
#include "kernels.h"
#include "row_view_storage.h"
#include "rules.h"
#include "scanner_sse2.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace csvtest;
using namespace csv::rules;

namespace {

// Every delimiter a parser accepts.
std::vector<unsigned char> delimiters() {
    std::vector<unsigned char> all;
    for (int d = 1; d < 256; ++d) {
        if (d != '\n' && d != '\r' && d != '"') {
            all.push_back(static_cast<unsigned char>(d));
        }
    }
    return all;
}

// A scanner over quoted (or unquoted) states must stop on `byte` when any of
// those states does more with it than store it as data.
bool must_stop(const ByteClasses &classes, unsigned char byte, bool quoted) {
    for (State state : kStates) {
        if (is_quoted(state) == quoted && !is_plain_data(state, classes[byte])) {
            return true;
        }
    }
    return false;
}

// Where each scanner stops in `[p, end)`: outside quotes, then inside.
struct Stops {
    const unsigned char *unquoted;
    const unsigned char *quoted;
};

template <class Scanner>
Stops stops_of(const unsigned char *p, const unsigned char *end, unsigned char delimiter) {
    Scanner scanner(delimiter);
    const unsigned char *unquoted = scanner.unquoted(p, end);
    scanner.forget();
    return {unquoted, scanner.quoted(p, end)};
}

TEST(Rules, TheScannersStopExactlyWhereTheRulesAct) {
    std::vector<unsigned char> buffer(160);
    for (unsigned char delimiter : delimiters()) {
        const ByteClasses classes = byte_classes_for(delimiter);
        const unsigned char filler = delimiter == 'x' ? 'y' : 'x';
        ASSERT_FALSE(must_stop(classes, filler, false) || must_stop(classes, filler, true));
        for (int byte = 0; byte < 256; ++byte) {
            const auto b = static_cast<unsigned char>(byte);
            // Around the vector widths: alone, at a block's start and end.
            for (size_t at : {size_t{0}, size_t{7}, size_t{15}, size_t{16}, size_t{63}, size_t{64},
                              size_t{100}}) {
                std::fill(buffer.begin(), buffer.end(), filler);
                buffer[at] = b;
                const unsigned char *p = buffer.data();
                const unsigned char *end = p + at + 1 + (at % 3) * 20;
                const unsigned char *const unquoted = must_stop(classes, b, false) ? p + at : end;
                const unsigned char *const quoted = must_stop(classes, b, true) ? p + at : end;
                const std::string where =
                    "delimiter " + std::to_string(delimiter) + " byte " + std::to_string(byte);
                const Stops portable = stops_of<csv::PortableScanner>(p, end, delimiter);
                ASSERT_EQ(portable.unquoted, unquoted) << where << " portable";
                ASSERT_EQ(portable.quoted, quoted) << where << " portable";
#if defined(CSV_HAVE_SSE2_SCANNER)
                const Stops sse2 = stops_of<csv::Sse2Scanner>(p, end, delimiter);
                ASSERT_EQ(sse2.unquoted, unquoted) << where << " sse2";
                ASSERT_EQ(sse2.quoted, quoted) << where << " sse2";
#endif
            }
        }
    }
}

// Bytes that bring a field to each state from its start, and bytes that end
// a row from it (closing quotes first where the field is quoted).
struct Reach {
    State state;
    std::string bytes;
};
const Reach kReaches[] = {
    {State::StartOfField, ""},
    {State::InField, "a"},
    {State::QuoteInField, "\"a\""},
    {State::AfterOpeningQuote, "\""},
    {State::QuoteInQuotedField, "a\"\""},
    {State::InQuotedField, "\"a"},
};

// One byte of each class, for the delimiter ','.
std::string byte_of(ByteClass c) {
    switch (c) {
    case ByteClass::Ordinary:
        return "o";
    case ByteClass::Delimiter:
        return ",";
    case ByteClass::LineFeed:
        return "\n";
    case ByteClass::Quote:
        return "\"";
    case ByteClass::CarriageReturn:
        return "\r";
    case ByteClass::Nul:
        return std::string(1, '\0');
    }
    return "";
}

// The first row of `input` as the step reader reads it from a stream, and
// the offset where it ends.
std::pair<Row, long> step_first_row(const std::string &input) {
    std::vector<char> bytes(input.begin(), input.end());
    std::vector<char> buffer;
    CsvParser *parser = CsvParser_new("memory", ",", 0);
    parser->inputFile =
        csvtest::differential::memory_stream(bytes, csvtest::differential::kStdioBuffer, buffer);
    Row first;
    if (CsvRow *row = csv::read_row_with(parser, csv::Scanner::Step)) {
        first = fields_of(row);
        release(row);
    }
    const long end = ftell(parser->inputFile);
    CsvParser_destroy(parser);
    return {first, end};
}

// Every kernel set's block reader this processor runs (the test says which).
TEST(Rules, TheBlockReaderReadsEveryStateAndByteAsTheSteps) {
    const csv::KernelSets sets = csv::kernels_with_block_readers();
    for (size_t set = 0; set < sets.count; ++set) {
        const csv::ViewBlockReader read = sets.sets[set]->read_view_block;
        ASSERT_NE(read, nullptr) << sets.sets[set]->name;
        int taken_rows = 0, tried = 0;
        for (const Reach &reach : kReaches) {
            for (ByteClass c : kByteClasses) {
                // The pair at offsets around the end of the first block, in a
                // row the block reader may take whole (closed by a quote and
                // LF where the field is still quoted, then a LF) and a
                // second row.
                for (size_t pad = 55; pad < 70; ++pad) {
                    const bool open = is_quoted(transition(reach.state, c).next);
                    const std::string row = std::string(pad, 'p') + "," + reach.bytes + byte_of(c) +
                                            (open ? "z\"\n" : "z\n");
                    const std::string input = row + "next,row\n";
                    const std::string where =
                        std::string(sets.sets[set]->name) + " " + testing::PrintToString(input);
                    const auto [expected, row_end] = step_first_row(input);
                    csv::RowView view{};
                    ASSERT_TRUE(csv::start_view_row(view));
                    const auto *p = reinterpret_cast<const unsigned char *>(input.data());
                    csv::ViewBlockRow taken{};
                    ++tried;
                    if (read(view, p, p + input.size(), ',', taken)) {
                        ++taken_rows;
                        view.row.numFields = taken.fields;
                        EXPECT_EQ(fields_of(&view.row), expected) << where;
                        EXPECT_EQ(taken.next, p + row_end) << where;
                    }
                    csv::release_view(view);
                    if (HasFailure()) {
                        return;
                    }
                }
            }
        }
        // Not a test of nothing: the block reader takes most of these rows.
        std::printf("the %s block reader took %d of %d rows\n", sets.sets[set]->name, taken_rows,
                    tried);
        EXPECT_GT(taken_rows, tried / 2) << sets.sets[set]->name;
    }
}

} // namespace
