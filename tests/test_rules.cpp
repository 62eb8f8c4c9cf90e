// The fast paths against the rules, over every (state, byte) pair: the bulk
// scanners stop exactly on the bytes that `transition` does more with than
// store, and the view's structural index of every kernel set reads every
// block, and every row that ends in its window, as the step reader does.
// Compiled with the library's sources, as the backend tests are.
#include "csv_internal.h"
#include "differential.h"
#include "kernel_hooks.h"
#include "kernels.h"
#include "row_view_storage.h"
#include "rules.h"
#include "scanner_sse2.h"
#include "structural_index.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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

// Rows that put every state and byte class at offsets around the end of the
// first block, through a whole-row reader (the block reader or the index),
// which must read each row it takes as the steps do. Counts the rows it took
// of those it was given.
struct Taken {
    int rows = 0;
    int tried = 0;
};

Taken read_every_state_and_byte(csv::ViewBlockReader read, const char *name) {
    Taken taken_rows;
    for (const Reach &reach : kReaches) {
        for (ByteClass c : kByteClasses) {
            // The pair in a row the reader may take whole (closed by a quote
            // and LF where the field is still quoted, then a LF) and a second
            // row.
            for (size_t pad = 55; pad < 70; ++pad) {
                const bool open = is_quoted(transition(reach.state, c).next);
                const std::string row = std::string(pad, 'p') + "," + reach.bytes + byte_of(c) +
                                        (open ? "z\"\n" : "z\n");
                const std::string input = row + "next,row\n";
                const std::string where = std::string(name) + " " + testing::PrintToString(input);
                const auto [expected, row_end] = step_first_row(input);
                csv::RowView view{};
                EXPECT_TRUE(csv::start_view_row(view));
                const auto *p = reinterpret_cast<const unsigned char *>(input.data());
                csv::ViewBlockRow taken{};
                ++taken_rows.tried;
                if (read(view, p, p + input.size(), ',', taken)) {
                    ++taken_rows.rows;
                    view.row.numFields = taken.fields;
                    EXPECT_EQ(fields_of(&view.row), expected) << where;
                    EXPECT_EQ(taken.next, p + row_end) << where;
                }
                csv::release_view(view);
                if (testing::Test::HasFailure()) {
                    return taken_rows;
                }
            }
        }
    }
    return taken_rows;
}

// Every kernel set's block reader this processor runs (the test says which).
TEST(Rules, TheBlockReaderReadsEveryStateAndByteAsTheSteps) {
    const csv::KernelSets sets = csv::kernels_with_block_readers();
    for (size_t set = 0; set < sets.count; ++set) {
        const char *name = sets.sets[set]->name;
        ASSERT_NE(sets.sets[set]->read_view_block, nullptr) << name;
        const Taken taken = read_every_state_and_byte(sets.sets[set]->read_view_block, name);
        if (HasFailure()) {
            return;
        }
        // Not a test of nothing: the block reader takes most of these rows.
        std::printf("the %s block reader took %d of %d rows\n", name, taken.rows, taken.tried);
        EXPECT_GT(taken.rows, taken.tried / 2) << name;
    }
}

// The block reader's blocks inside a long quoted field (read_quoted_blocks):
// a piece that such a block may hold (doubled quotes, one to four of them,
// a CR LF, a closing quote and a field end) or that must stop it (a lone CR,
// a NUL, a third quote), at every place across its first blocks and around
// the end of the view's first buffer, in a row that ends at the window's end
// or before another row. Every row taken is read as the steps read it; those
// of the pieces the blocks read on past are taken, blocks of them by those
// blocks, and those with a lone CR or NUL declined.
TEST(Rules, TheBlockReaderReadsLongQuotedFieldsAsTheSteps) {
    enum class Read { Quoted, Declined, Either };
    struct Piece {
        std::string bytes;
        Read read;
    };
    const Piece pieces[] = {
        {"", Read::Quoted},
        {"\"\"", Read::Quoted},
        {"\"\"\"\"", Read::Quoted},
        {"\"\"ab\"\"", Read::Quoted},
        {"\"\"a\"\"b\"\"c\"\"", Read::Quoted},
        {"\r\n", Read::Quoted},
        {"\",\"", Read::Quoted},
        {"\"\"\",\"", Read::Quoted},
        {"\r", Read::Declined},
        {std::string(1, '\0'), Read::Declined},
        {"\"\"\"x", Read::Either}, // the field closes: the prose after it is unquoted
    };
    // Prose with the delimiter and line feeds, data inside quotes.
    std::string prose;
    while (prose.size() < 5000) {
        prose += "words, more words\nand ";
    }
    const csv::KernelSets sets = csv::kernels_with_block_readers();
    std::vector<size_t> places;
    for (size_t at = 50; at < 270; ++at) {
        places.push_back(at);
    }
    for (size_t at = 4000; at < 4120; at += 3) {
        places.push_back(at); // where the view's first byte buffer fills
    }
    for (size_t set = 0; set < sets.count; ++set) {
        const char *name = sets.sets[set]->name;
        const csv::ViewBlockReader read = sets.sets[set]->read_view_block;
        ASSERT_NE(read, nullptr) << name;
        for (const Piece &piece : pieces) {
            for (const size_t at : places) {
                for (const bool last : {false, true}) {
                    const size_t length = at < 4000 ? 400 + at % 7 : 4200;
                    const std::string row = "7,\"" + prose.substr(0, at) + piece.bytes +
                                            prose.substr(0, length - at) + "\"\n";
                    const std::string input = last ? row : row + "next,row\n";
                    const std::string where = std::string(name) + " at " + std::to_string(at) +
                                              " " + testing::PrintToString(piece.bytes) +
                                              (last ? " last" : "");
                    const auto [expected, row_end] = step_first_row(input);
                    csv::RowView view{};
                    ASSERT_TRUE(csv::start_view_row(view));
                    const auto *p = reinterpret_cast<const unsigned char *>(input.data());
                    csv::ViewBlockRow taken{};
                    const bool took = read(view, p, p + input.size(), ',', taken);
                    if (piece.read != Read::Either) {
                        EXPECT_EQ(took, piece.read == Read::Quoted) << where;
                    }
                    if (took) {
                        view.row.numFields = taken.fields;
                        EXPECT_EQ(fields_of(&view.row), expected) << where;
                        EXPECT_EQ(taken.next, p + row_end) << where;
                        for (int i = 0; i < taken.fields; ++i) {
                            EXPECT_EQ(view.lengths[i], strlen(view.row.fields[i])) << where;
                        }
                        if (piece.read == Read::Quoted) {
                            EXPECT_GE(taken.quoted_bytes, 2 * csv::simd::kBlock) << where;
                        }
                    }
                    csv::release_view(view);
                    if (HasFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// Every kernel set's structural index this processor runs (the test says
// which), through the view's rows.
TEST(Rules, TheIndexReadsEveryStateAndByteAsTheSteps) {
    const csv::KernelSets sets = csv::kernels_with_block_readers();
    for (size_t set = 0; set < sets.count; ++set) {
        const char *name = sets.sets[set]->name;
        ASSERT_NE(sets.sets[set]->read_view_indexed, nullptr) << name;
        const Taken taken = read_every_state_and_byte(sets.sets[set]->read_view_indexed, name);
        if (HasFailure()) {
            return;
        }
        // Every one of these rows ends in the window: the index takes it.
        EXPECT_EQ(taken.rows, taken.tried) << name;
    }
}

} // namespace

namespace {

using csv::structural_index::BlockIndex;
using csv::structural_index::Carry;

// The state a carry stands for (structural_index.h), and its reading back:
// every state inside quotes reads on alike.
State class_of_state(State state) {
    return is_quoted(state) ? State::InQuotedField : state;
}

// The block's index as the rules give it, byte by byte from `state`: the
// masks, and where each stored quote right before a field end (CRs aside)
// lies, which the text leaves out.
struct Stepped {
    BlockIndex index{};
    State end_state;
};

Stepped by_the_rules(const unsigned char *bytes, uint64_t valid, State state) {
    const ByteClasses classes = byte_classes_for(',');
    Stepped s{};
    int last_stored = -1; // in this block
    bool seen_other_than_cr = false;
    for (unsigned i = 0; i < 64 && ((valid >> i) & 1) != 0; ++i) {
        const uint64_t bit = uint64_t{1} << i;
        const Step step = transition(state, classes[bytes[i]]);
        if (!within_field(step)) {
            s.index.field_ends |= bit;
            if (step.action == Action::EndRow) {
                s.index.row_ends |= bit;
            }
            if (after_quote(state) && last_stored >= 0) {
                s.index.dropped |= uint64_t{1} << last_stored;
            }
            if (!seen_other_than_cr) {
                s.index.starts_with_end = true;
            }
            last_stored = -1;
        } else if (step.action == Action::Store || step.action == Action::StoreNul) {
            last_stored = static_cast<int>(i);
        } else {
            s.index.dropped |= bit;
        }
        if (bytes[i] != '\r') {
            seen_other_than_cr = true;
        }
        s.index.has_nul |= bytes[i] == 0;
        state = step.next;
        if (is_quoted(state)) {
            s.index.quoted |= bit;
        }
    }
    s.end_state = state;
    return s;
}

// Random blocks over the bytes that matter, from every state a block can
// start in, against the steps.
TEST(Rules, TheIndexReadsEveryBlockAsTheSteps) {
    struct Start {
        State state;
        Carry carry;
    };
    std::vector<Start> starts;
    for (uint64_t after_cr : {0, 1}) {
        starts.push_back({State::StartOfField, {0, 1, 0, after_cr}});
        starts.push_back({State::InField, {0, 0, 0, after_cr}});
        starts.push_back({State::QuoteInField, {0, 0, 1, after_cr}});
        starts.push_back({State::InQuotedField, {~uint64_t{0}, 0, 0, after_cr}});
        starts.push_back({State::AfterOpeningQuote, {~uint64_t{0}, 0, 1, after_cr}});
    }
    // Plain, quote-heavy (many rounds, some past the limit) and CR-heavy.
    const std::string alphabets[] = {"aaaa,,\n\"\r", "a\"\"\"\",", "a\r\r\",\n\"",
                                     std::string("a\"\0,\n", 5)};
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (const csv::BlockIndexer &indexer : csv::block_indexers()) {
        for (int n = 0; n < 4000; ++n) {
            const std::string &alphabet = alphabets[n % 4];
            unsigned char bytes[64];
            for (unsigned char &b : bytes) {
                b = static_cast<unsigned char>(alphabet[next() % alphabet.size()]);
            }
            const uint64_t valid = n % 8 == 7 ? (uint64_t{1} << (next() % 64)) - 1 : ~uint64_t{0};
            for (const Start &start : starts) {
                Carry carry = start.carry;
                const BlockIndex got = indexer.index(bytes, valid, ',', carry);
                const Stepped want = by_the_rules(bytes, valid, start.state);
                const std::string where =
                    std::string(indexer.name) + " block " +
                    testing::PrintToString(std::string(reinterpret_cast<char *>(bytes), 64)) +
                    " valid " + std::to_string(valid) + " from state " +
                    std::to_string(static_cast<int>(start.state)) + " after CR " +
                    std::to_string(start.carry.after_cr);
                const uint64_t mask = valid;
                ASSERT_EQ(got.quoted & mask, want.index.quoted) << where;
                ASSERT_EQ(got.field_ends, want.index.field_ends) << where;
                ASSERT_EQ(got.row_ends, want.index.row_ends) << where;
                ASSERT_EQ(got.dropped, want.index.dropped) << where;
                ASSERT_EQ(got.has_nul, want.index.has_nul) << where;
                ASSERT_EQ(got.starts_with_end, want.index.starts_with_end) << where;
                if (valid == ~uint64_t{0}) {
                    ASSERT_EQ(csv::structural_index::state_of(carry),
                              class_of_state(want.end_state))
                        << where;
                    ASSERT_EQ(carry.after_cr, bytes[63] == '\r' ? 1U : 0U) << where;
                }
            }
        }
    }
}

// Every row the step reader reads from `input` (a stream, NUL as data), with
// the offset after each.
std::vector<std::pair<Row, long>> step_rows(const std::string &input) {
    std::vector<char> bytes(input.begin(), input.end());
    std::vector<char> buffer;
    CsvParser *parser = CsvParser_new("memory", ",", 0);
    parser->inputFile =
        csvtest::differential::memory_stream(bytes, csvtest::differential::kStdioBuffer, buffer);
    std::vector<std::pair<Row, long>> rows;
    while (CsvRow *row = csv::read_row_with(parser, csv::Scanner::Step)) {
        rows.emplace_back(fields_of(row), ftell(parser->inputFile));
        release(row);
    }
    CsvParser_destroy(parser);
    return rows;
}

// Random rows of the bytes that matter; `long_row` adds one longer than an
// index holds.
std::string random_rows(size_t size, uint64_t seed, bool long_row) {
    const std::string pieces[] = {"a",
                                  "bc",
                                  ",",
                                  "\n",
                                  "\"",
                                  "\"\"",
                                  "\r\n",
                                  "\r",
                                  "x\"y",
                                  std::string(1, '\0'),
                                  "\",\"",
                                  "\"\n\"",
                                  "dddddddddddddddd"};
    std::string text;
    while (text.size() < size) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        text += pieces[seed % (sizeof pieces / sizeof pieces[0])];
        if (long_row && text.size() > size / 2) {
            text += "\n" + std::string(csv::structural_index::kIndexWindow + 100, 'L') + "\n";
            long_row = false;
        }
    }
    return text;
}

// The view's index in a window cut at every offset (and, over a text of
// several indexes, around each index's end): every row that ends in the
// window as the step reader reads it, the first one that does not declined.
TEST(Rules, TheIndexReadsTheRowsOfAWindowCutAnywhereAsTheSteps) {
    const csv::KernelSets sets = csv::kernels_with_block_readers();
    struct Input {
        std::string text;
        std::vector<size_t> cuts;
    };
    std::vector<Input> inputs;
    for (uint64_t seed : {1, 2, 3}) {
        Input small{random_rows(300, seed * 7919, false), {}};
        for (size_t cut = 0; cut <= small.text.size(); ++cut) {
            small.cuts.push_back(cut);
        }
        inputs.push_back(small);
    }
    Input large{random_rows(3 * csv::structural_index::kIndexWindow, 11, true), {}};
    large.cuts.push_back(large.text.size());
    for (size_t window = csv::structural_index::kIndexWindow; window < large.text.size();
         window += csv::structural_index::kIndexWindow) {
        for (size_t cut = window - 70; cut < window + 70 && cut <= large.text.size(); cut += 3) {
            large.cuts.push_back(cut);
        }
    }
    inputs.push_back(large);
    for (const Input &input : inputs) {
        const auto rows = step_rows(input.text);
        const auto *p = reinterpret_cast<const unsigned char *>(input.text.data());
        for (size_t set = 0; set < sets.count; ++set) {
            const csv::ViewBlockReader read = sets.sets[set]->read_view_indexed;
            for (size_t cut : input.cuts) {
                csv::RowView view{};
                ASSERT_TRUE(csv::start_view_row(view));
                size_t at = 0;
                size_t r = 0;
                for (;; ++r) {
                    csv::ViewBlockRow taken{};
                    // A row past what the index holds is declined once;
                    // the next call indexes the window from it.
                    bool took =
                        csv::begin_view_row(view) && read(view, p + at, p + cut, ',', taken);
                    if (!took) {
                        took = read(view, p + at, p + cut, ',', taken);
                    }
                    // A row is taken when it ends at a LF before the cut
                    // and fits an index.
                    const bool ends = r < rows.size() &&
                                      static_cast<size_t>(rows[r].second) <= cut &&
                                      input.text[rows[r].second - 1] == '\n';
                    const bool fits =
                        ends && rows[r].second - at <= csv::structural_index::kIndexWindow;
                    const std::string where = std::string(sets.sets[set]->name) + " cut " +
                                              std::to_string(cut) + " row " + std::to_string(r);
                    ASSERT_EQ(took, fits) << where;
                    if (!took) {
                        if (!ends) {
                            break;
                        }
                        at = static_cast<size_t>(rows[r].second); // the general reader's
                        continue;
                    }
                    view.row.numFields = taken.fields;
                    ASSERT_EQ(fields_of(&view.row), rows[r].first) << where;
                    ASSERT_EQ(taken.next, p + rows[r].second) << where;
                    ASSERT_TRUE(view.lengths_ready) << where;
                    for (int f = 0; f < taken.fields; ++f) {
                        ASSERT_EQ(view.lengths[f], strlen(view.row.fields[f])) << where;
                    }
                    at = static_cast<size_t>(rows[r].second);
                }
                csv::release_view(view);
            }
        }
    }
}

} // namespace
