// The opt-in options: a byte-order mark dropped at the very start, an
// unterminated quote refused with where it opened, a row of another field
// count refused and skipped. Also when CsvParser_setOptions accepts them.
#include "read_steps.h"

#include <gtest/gtest.h>

using namespace csvtest;

namespace {

// Drives the reader through a table of inputs, each with its option bits and the outcome expected
// of every successive read, and plays the table against each source that sources() lists. Two
// helpers build the exact refusal texts, so that a case states only the numbers in them. The later
// tests leave the table and call the parser directly: options may change until reading begins, and
// a position call with nothing to report returns 0 and leaves the caller's struct alone.
constexpr unsigned kBom = CSV_SKIP_BOM;
constexpr unsigned kQuotes = CSV_STRICT_QUOTES;
constexpr unsigned kCount = CSV_STRICT_FIELD_COUNT;
// Dropped from the data but still counted in the offsets: after a dropped mark the first row
// begins at byte 3, not 0.
const std::string kMark = "\xEF\xBB\xBF";

std::string unterminated(long long line, long long byte) {
    return "Unterminated quoted field starting at line " + std::to_string(line) + ", byte " +
           std::to_string(byte);
}

// The row number counts the header and refused rows too, and the line is the one the row begins
// on, even if quoted line feeds carry it further. The wording stays plural for a count of one:
// "Row 2 has 1 fields".
std::string field_count(long long row, int count, int expected, long long line) {
    return "Row " + std::to_string(row) + " has " + std::to_string(count) + " fields, expected " +
           std::to_string(expected) + " (line " + std::to_string(line) + ")";
}

// Positions read {byte, line, row}. In MarkDropped the mark takes bytes 0 to 2 and "a,b" with its
// line feed bytes 3 to 6, so "c" begins at {7, 2, 2}. The end is {8, 2, 3}: no line feed follows
// "c", so the line stays 2, but the row number is that of the row that would come next.
const std::vector<StepsCase> &option_cases() {
    // Built on the first call, which has to come after kMark is constructed because many cases
    // copy it. Where both strict options are set and a row breaks both rules, the quote refusal is
    // the one expected: UnterminatedBeforeFieldCount has one field instead of two, yet reports the
    // quote at byte 4.
    static const std::vector<StepsCase> cases = {
        // CSV_SKIP_BOM
        {"MarkDropped",
         kMark + "a,b\nc",
         kBom,
         0,
         {returns({"a", "b"}, {3, 1, 1}), returns({"c"}, {7, 2, 2}), end_at({8, 2, 3})}},
        {"QuoteAfterMarkOpensTheField", kMark + "\"a,b\"", kBom, 0, {returns({"a,b"}, {3, 1, 1})}},
        {"OnlyTheMark", kMark, kBom, 0, {end_at({3, 1, 1}), end_at({3, 1, 1})}},
        {"BrokenMarkIsData",
         "\xEF\xBB"
         "x\n\xEF"
         "\"",
         kBom,
         0,
         {returns({"\xEF\xBBx"}, {0, 1, 1}), returns({"\xEF"}, {4, 2, 2})}},
        {"BrokenMarkBytesFollowTheRules",
         "\xEF\xBB"
         "x\xEFy",
         kBom,
         0,
         {returns({"", "\xBBx", "y"}, {0, 1, 1})},
         std::nullopt,
         "\xEF"},
        {"WholeMarkDroppedWhateverTheDelimiter",
         kMark + "x\xEFy",
         kBom,
         0,
         {returns({"x", "y"}, {3, 1, 1})},
         std::nullopt,
         "\xEF"},
        {"MarkOnlyAtTheVeryStart",
         "a\n" + kMark,
         kBom,
         0,
         {returns({"a"}, {0, 1, 1}), returns({kMark}, {2, 2, 2})}},
        {"SecondMarkIsData", kMark + kMark + "a", kBom, 0, {returns({kMark + "a"}, {3, 1, 1})}},
        {"MarkBeforeHeader",
         kMark + "h\nv",
         kBom,
         1,
         {returns({"v"}, {5, 2, 2}), end_at({6, 2, 3})},
         Row{"h"}},
        {"MarkBeforeLineFeed",
         kMark + "\n",
         kBom,
         0,
         {returns({""}, {3, 1, 1}), end_at({4, 2, 2})}},
        // CSV_STRICT_QUOTES
        {"UnterminatedRefusedThenEnd",
         "a\n\"bc",
         kQuotes,
         0,
         {returns({"a"}, {0, 1, 1}), fails(unterminated(2, 2), {2, 2, 2}, CsvPosition{2, 2, 2}),
          end_at({5, 2, 3})}},
        {"ReopenedByDoubledQuote",
         "x,\"y\"\"",
         kQuotes,
         0,
         {fails(unterminated(1, 5), {0, 1, 1}, CsvPosition{5, 1, 1}), end_at({6, 1, 2})}},
        {"DoubledQuoteInUnquotedField",
         "ab\"\"c,d",
         kQuotes,
         0,
         {fails(unterminated(1, 3), {0, 1, 1}, CsvPosition{3, 1, 1})}},
        {"LoneQuote",
         "\"",
         kQuotes,
         0,
         {fails(unterminated(1, 0), {0, 1, 1}, CsvPosition{0, 1, 1}), end_at({1, 1, 2})}},
        {"QuoteOpensAfterQuotedLineFeed",
         "\"a\nb\",\"c\nd",
         kQuotes,
         0,
         {fails(unterminated(2, 6), {0, 1, 1}, CsvPosition{6, 2, 1})}},
        {"CrLfBeforeTheQuote",
         "a\r\n\"b",
         kQuotes,
         0,
         {returns({"a"}, {0, 1, 1}), fails(unterminated(2, 3), {3, 2, 2}, CsvPosition{3, 2, 2})}},
        {"ClosedQuotesPass",
         "\"a\nb\",\"\"\"\"\n\"c\"",
         kQuotes,
         0,
         {returns({"a\nb", "\""}, {0, 1, 1}), returns({"c"}, {11, 3, 2}), end_at({14, 3, 3})}},
        {"UnterminatedHeader",
         "\"h",
         kQuotes,
         1,
         {fails(unterminated(1, 0), {0, 1, 1}, CsvPosition{0, 1, 1}), end_at({2, 1, 2})}},
        // CSV_STRICT_FIELD_COUNT
        {"ShortRowRefusedAndSkipped",
         "a,b\nc\nd,e\n",
         kCount,
         0,
         {returns({"a", "b"}, {0, 1, 1}), fails(field_count(2, 1, 2, 2), {4, 2, 2}),
          returns({"d", "e"}, {6, 3, 3}), end_at({10, 4, 4})}},
        {"LongerRowRefused",
         "a\nb,c\nd",
         kCount,
         0,
         {returns({"a"}, {0, 1, 1}), fails(field_count(2, 2, 1, 2), {2, 2, 2}),
          returns({"d"}, {6, 3, 3})}},
        {"HeaderSetsTheCount",
         "h1,h2,h3\na,b,c\nd\n",
         kCount,
         1,
         {returns({"a", "b", "c"}, {9, 2, 2}), fails(field_count(3, 1, 3, 3), {15, 3, 3}),
          end_at({17, 4, 4})},
         Row{"h1", "h2", "h3"}},
        {"LineCountsQuotedLineFeeds",
         "a,b\n\"x\ny\"\nc,d",
         kCount,
         0,
         {returns({"a", "b"}, {0, 1, 1}), fails(field_count(2, 1, 2, 2), {4, 2, 2}),
          returns({"c", "d"}, {10, 4, 3})}},
        {"EmptyLineIsOneField",
         "a,b\n\na,b",
         kCount,
         0,
         {returns({"a", "b"}, {0, 1, 1}), fails(field_count(2, 1, 2, 2), {4, 2, 2}),
          returns({"a", "b"}, {5, 3, 3})}},
        {"UnterminatedLastRowIsCounted",
         "a,b\n\"c,d",
         kCount,
         0,
         {returns({"a", "b"}, {0, 1, 1}),
          fails(field_count(2, 1, 2, 2), {4, 2, 2}, CsvPosition{4, 2, 2}), end_at({8, 2, 3})}},
        {"RefusedRowsCountAsRows",
         "a\nb,c\nd,e\nf",
         kCount,
         0,
         {returns({"a"}, {0, 1, 1}), fails(field_count(2, 2, 1, 2), {2, 2, 2}),
          fails(field_count(3, 2, 1, 3), {6, 3, 3}), returns({"f"}, {10, 4, 4})}},
        // Together
        {"UnterminatedBeforeFieldCount",
         "a,b\n\"c",
         kQuotes | kCount,
         0,
         {returns({"a", "b"}, {0, 1, 1}),
          fails(unterminated(2, 4), {4, 2, 2}, CsvPosition{4, 2, 2}), end_at({6, 2, 3})}},
        {"AllThree",
         kMark + "a,b\r\nc\r\n\"d",
         kBom | kQuotes | kCount,
         0,
         {returns({"a", "b"}, {3, 1, 1}), fails(field_count(2, 1, 2, 2), {8, 2, 2}),
          fails(unterminated(3, 11), {11, 3, 3}, CsvPosition{11, 3, 3}), end_at({13, 3, 4})}},
    };
    return cases;
}

// The parameter is a pair of indices, first into option_cases(), then into sources().
class Options : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(Options, EachReadGivesTheRowOrTheRefusal) {
    run_steps(option_cases()[std::get<0>(GetParam())], sources()[std::get<1>(GetParam())]);
}

// Every case is combined with every source, so one new table entry adds sources().size() tests.
// The test names are built from the table, and GoogleTest needs them unique, so a new case needs a
// name of its own.
INSTANTIATE_TEST_SUITE_P(Cases, Options,
                         testing::Combine(testing::Range<size_t>(0, option_cases().size()),
                                          testing::Range<size_t>(0, sources().size())),
                         [](const auto &info) { return steps_case_name(option_cases(), info); });

// ------------------------------------------------- when options are taken

class SetOptions : public testing::TestWithParam<size_t> {};

// set_options returns 0 when it takes the bits and 1 when it refuses them. The second row is one
// field short on purpose, so that the last read shows which options are really in force.
TEST_P(SetOptions, OnlyBeforeReadingBeginsAndOnlyKnownBits) {
    const Source &source = sources()[GetParam()];
    SourcedParser parser(source, "a,b\nc\n", 0);
    const ReaderApi &api = parser.api();
    EXPECT_EQ(api.set_options(nullptr, kBom), 1);
    EXPECT_EQ(api.set_options(parser.get(), 0x8u), 1);
    // One unknown bit refuses the whole value, even beside a known one.
    EXPECT_EQ(api.set_options(parser.get(), kQuotes | 0x100u), 1);
    EXPECT_EQ(api.set_options(parser.get(), kQuotes), 0);
    EXPECT_EQ(api.set_options(parser.get(), kCount), 0); // the last one before reading counts
    CsvRow *row = api.read(parser.get());
    ASSERT_NE(row, nullptr);
    release(row);
    // Once a row has been read even clearing the options is refused, and a refused call must leave
    // the earlier setting as it was.
    EXPECT_EQ(api.set_options(parser.get(), 0), 1);
    EXPECT_EQ(api.set_options(parser.get(), kBom), 1);
    // CSV_STRICT_FIELD_COUNT stayed set: the second row is refused.
    EXPECT_EQ(api.read(parser.get()), nullptr);
    EXPECT_EQ(error_of(parser.get()), "Row 2 has 1 fields, expected 2 (line 2)");
}

TEST_P(SetOptions, ReadsRefusedBeforeTheInputLeaveOptionsOpen) {
    const Source &source = sources()[GetParam()];
    TempFile dir("");
    // Nothing creates this file, so opening it fails.
    const std::string missing = dir.dir() + "/later.csv";
    // Each kind of source needs its own way to fail before any input is taken. A text has no file
    // to miss, so it gets a quote as delimiter, which is not accepted; the others get a good
    // delimiter and a missing path.
    CsvParser *parser = source.input.kind == differential::SourceKind::String
                            ? CsvParser_new_from_string("a", "\"", 0)
                            : CsvParser_new(missing.c_str(), ",", 0);
    const ReaderApi &api = api_of(source);
    EXPECT_EQ(api.read(parser), nullptr); // rejected delimiter, or no such file
    // No real position is negative, so these values show whether a call wrote to the struct.
    CsvPosition position = {-1, -1, -1};
    EXPECT_EQ(api.row_position(parser, &position), 0);
    EXPECT_EQ(position, (CsvPosition{-1, -1, -1}));
    // The failed read consumed nothing, so it does not count as the beginning of reading.
    EXPECT_EQ(api.set_options(parser, kBom), 0);
    api.destroy(parser);
}

INSTANTIATE_TEST_SUITE_P(Sources, SetOptions, testing::Range<size_t>(0, sources().size()),
                         [](const auto &info) { return std::string(sources()[info.param].name); });

// ------------------------------------------------------ null and no read

TEST(PositionCalls, NothingBeforeTheFirstReadOrForNull) {
    for (const ReaderApi *api : {&kReferenceApi, &kLibraryApi}) {
        // The quote is left open on purpose: after the read there is both a row start and an open
        // quote to report, so a 0 from the later calls can only come from the null argument.
        CsvParser *parser = CsvParser_new_from_string("\"a", ",", 0);
        CsvPosition position = {-1, -1, -1};
        EXPECT_EQ(api->row_position(parser, &position), 0);
        EXPECT_EQ(api->open_quote_position(parser, &position), 0);
        EXPECT_EQ(position, (CsvPosition{-1, -1, -1}));
        CsvRow *row = api->read(parser);
        release(row);
        EXPECT_EQ(api->row_position(parser, nullptr), 0);
        EXPECT_EQ(api->open_quote_position(parser, nullptr), 0);
        EXPECT_EQ(api->row_position(nullptr, &position), 0);
        EXPECT_EQ(api->open_quote_position(nullptr, &position), 0);
        // Still the initial values: neither the calls before the read nor those with a null parser
        // wrote to it.
        EXPECT_EQ(position, (CsvPosition{-1, -1, -1}));
        api->destroy(parser);
    }
}

} // namespace
