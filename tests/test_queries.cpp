// CSVFieldCount and parseCSV: status codes, the fields they hand out, and the
// output buffer left alone whenever no field is copied.
#include "CSV.h"
#include "convenience_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Runs two query functions through tables of cases, each giving the text, the delimiter and the
// expected status. Status 0 is success, 1 a null argument or a column below 1, 2 a column past the
// end of the first row, and 3 a text without a row or a rejected delimiter; empty text gives 0
// even with a quote as delimiter. The table tests put a marker in the output before the call, so
// that a missing write or a stray one shows.
struct FieldCountCase {
    const char *name;
    std::string text;
    const char *delimiter;
    int status;
    int count;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const FieldCountCase &c, std::ostream *os) {
    *os << c.name;
}

class FieldCount : public ::testing::TestWithParam<FieldCountCase> {};

TEST_P(FieldCount, StatusAndCount) {
    const FieldCountCase &c = GetParam();
    // No case expects -7, so a call that leaves count unwritten fails even where the expected
    // count is 0.
    int count = -7;
    EXPECT_EQ(CSVFieldCount(&count, c.text.c_str(), c.delimiter), c.status);
    EXPECT_EQ(count, c.count);
}

// Builds one row without a final line feed: fields(3) gives f0,f1,f2.
std::string fields(int n) {
    std::string row;
    for (int i = 0; i < n; ++i) {
        row += (i == 0 ? "f" : ",f") + std::to_string(i);
    }
    return row;
}

// A quoted delimiter does not split: a,"b,c",d holds three commas but counts 3 fields, and the
// longer second line adds nothing. The lambda turns each case name into a part of the test name,
// so names must be unique and made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldCount,
    ::testing::Values(FieldCountCase{"DemoSample", kSample, ",", 0, 4},
                      FieldCountCase{"OnlyTheFirstRowCounts", "a,b\nc", ",", 0, 2},
                      FieldCountCase{"QuotedDelimiterIsData", "a,\"b,c\",d\ne,f,g,h,i", ",", 0, 3},
                      FieldCountCase{"EmptyTextCountsNothing", "", ",", 0, 0},
                      FieldCountCase{"LoneLineFeedIsOneEmptyField", "\n", ",", 0, 1},
                      FieldCountCase{"TrailingDelimiterAddsAField", "a,b,", ",", 0, 3},
                      FieldCountCase{"SeventyFields", fields(70), ",", 0, 70},
                      FieldCountCase{"OnlyCarriageReturnYieldsNoRow", "\r", ",", 3, 0},
                      FieldCountCase{"LoneQuoteYieldsNoRow", "\"", ",", 3, 0},
                      FieldCountCase{"EmptyDelimiterMeansComma", "a,b;c", "", 0, 2},
                      FieldCountCase{"FirstByteOfDelimiterString", "a;b,c", ";;", 0, 2},
                      FieldCountCase{"TabDelimiter", "a\tb\tc", "\t", 0, 3},
                      FieldCountCase{"QuoteDelimiterRejected", "a,b", "\"", 3, 0},
                      FieldCountCase{"LineFeedDelimiterRejected", "a,b", "\n", 3, 0},
                      FieldCountCase{"RejectedDelimiterOnEmptyText", "", "\"", 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FieldCountNull, NullArgumentsGiveStatusOne) {
    EXPECT_EQ(CSVFieldCount(nullptr, "a,b", ","), 1);
    int count = -7;
    EXPECT_EQ(CSVFieldCount(&count, nullptr, ","), 1);
    EXPECT_EQ(count, 0);
    // The marker is set again, since the 0 stored by the call before would hide a missing write.
    count = -7;
    EXPECT_EQ(CSVFieldCount(&count, "a,b", nullptr), 1);
    EXPECT_EQ(count, 0);
}

// A field case: `field` is what lands in the buffer, or nullopt when the
// buffer must stay exactly as it was.
struct FieldCase {
    const char *name;
    std::string text;
    const char *delimiter;
    int column;
    int status;
    std::optional<std::string> field;
};

void PrintTo(const FieldCase &c, std::ostream *os) {
    *os << c.name;
}

class ParseField : public ::testing::TestWithParam<FieldCase> {};

// No expected field contains this byte, so a buffer position that lost it was written to.
constexpr char kFill = '#';

TEST_P(ParseField, StatusAndBuffer) {
    const FieldCase &c = GetParam();
    std::vector<char> output(512, kFill);
    // Keeps the buffer a terminated string even if nothing is copied, so that building a
    // std::string from it stops inside the vector.
    output.back() = '\0';
    const std::vector<char> before = output;

    EXPECT_EQ(parseCSV(output.data(), c.text.c_str(), c.delimiter, c.column), c.status);
    if (!c.field) {
        EXPECT_EQ(output, before) << "the buffer was written";
    } else {
        EXPECT_EQ(std::string(output.data()), *c.field);
        // Exactly the field and its NUL were copied.
        size_t length = c.field->size();
        // The range starts behind the copied NUL and leaves out the vector's own last NUL. For the
        // field 787 that is index 4 to 510, or 512 - 3 - 2 = 507 fill bytes.
        EXPECT_EQ(std::string(output.begin() + length + 1, output.end() - 1),
                  std::string(output.size() - length - 2, kFill));
    }
}

// A line feed inside quotes comes back as five bytes: two backslashes, n, two backslashes. A
// backslash of the field itself stays in front of them, which makes three before the n. The column
// is judged before the text, so column 0 on a lone quote gives 1 and not 3. Empty text gives
// status 0 with the buffer untouched, so a caller cannot take 0 as proof that a field was copied.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseField,
    ::testing::Values(
        FieldCase{"SampleColumn1", kSample, ",", 1, 0, "12\\\\n\\\\3"},
        FieldCase{"SampleColumn2", kSample, ",", 2, 0, "456\\\\n\\\\"},
        FieldCase{"SampleColumn3", kSample, ",", 3, 0, "787"},
        FieldCase{"SampleColumn4", kSample, ",", 4, 0, "9999"},
        FieldCase{"SampleColumn5BeyondRow", kSample, ",", 5, 2, std::nullopt},
        FieldCase{"ColumnZero", kSample, ",", 0, 1, std::nullopt},
        FieldCase{"NegativeColumn", kSample, ",", -3, 1, std::nullopt},
        FieldCase{"ColumnZeroOnTextWithoutRow", "\"", ",", 0, 1, std::nullopt},
        FieldCase{"OnlyTheFirstRow", "a,b\nc", ",", 2, 0, "b"},
        FieldCase{"SecondRowNotReached", "a\nb,c", ",", 2, 2, std::nullopt},
        FieldCase{"EmptyTextLeavesBuffer", "", ",", 1, 0, std::nullopt},
        FieldCase{"CarriageReturnOnly", "\r", ",", 1, 3, std::nullopt},
        FieldCase{"LoneQuote", "\"", ",", 1, 3, std::nullopt},
        FieldCase{"EmptyDelimiterMeansComma", "a,b;c", "", 2, 0, "b;c"},
        FieldCase{"QuoteDelimiterRejected", "a,b", "\"", 1, 3, std::nullopt},
        FieldCase{"CarriageReturnDelimiterRejected", "a,b", "\r", 1, 3, std::nullopt},
        FieldCase{"SemicolonDelimiter", "a;b,c", ";", 2, 0, "b,c"},
        FieldCase{"BackslashKept", "a\\b,c", ",", 1, 0, "a\\b"},
        FieldCase{"BackslashBeforeLineFeed", "\"a\\\nb\"", ",", 1, 0, "a\\\\\\n\\\\b"},
        FieldCase{"EveryLineFeedEscaped", "\"\nx\n\ny\n\"", ",", 1, 0,
                  "\\\\n\\\\x\\\\n\\\\\\\\n\\\\y\\\\n\\\\"},
        FieldCase{"EmptyFieldCopiesOnlyNul", ",x", ",", 1, 0, ""},
        FieldCase{"DoubledQuote", "\"a\"\"b\",c", ",", 1, 0, "a\"b"},
        FieldCase{"BytesAbove127PassThrough", "caf\xc3\xa9,x", ",", 1, 0, "caf\xc3\xa9"},
        FieldCase{"FieldOf300Bytes", std::string(300, 'z') + ",x", ",", 1, 0,
                  std::string(300, 'z')}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ParseFieldNull, NullArgumentsGiveStatusOne) {
    char output[16] = "untouched";
    EXPECT_EQ(parseCSV(nullptr, "a,b", ",", 1), 1);
    EXPECT_EQ(parseCSV(output, nullptr, ",", 1), 1);
    EXPECT_EQ(parseCSV(output, "a,b", nullptr, 1), 1);
    EXPECT_STREQ(output, "untouched");
}

// Each call stands alone: a field fetched after a failing call is unaffected.
TEST(ParseFieldRepeated, CallsKeepNothingBetweenThem) {
    char output[64];
    // Repeating the pair also puts a failing call behind a successful one.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(parseCSV(output, "\"", ",", 1), 3);
        // Fatal on failure, because in the first round output is still uninitialised and the
        // string comparison would read it.
        ASSERT_EQ(parseCSV(output, kSample.c_str(), ",", 2), 0);
        EXPECT_STREQ(output, "456\\\\n\\\\");
    }
}

} // namespace
