// The parser record: delimiter choice, creation, release and the error text.
#include "test_support.h"

#include <gtest/gtest.h>

using namespace csvtest;

namespace {

// Checks the parser record by reading its members directly after creation, then the ownership
// rules around it: what is copied in, what the caller must free, and what survives when the parser
// or a row is destroyed. Creating a parser neither opens the source nor reports a bad argument, so
// most of these tests never read a row. The error text tests call the setter themselves to reach
// its replace, clear and self-assignment paths.
TEST(Delimiter, FirstByteDecidesAcceptance) {
    struct Case {
        const char *delimiter;
        int accepted;
    } cases[] = {
        {",", 1}, {";;", 1}, {"\t", 1}, {"|x", 1}, {"\xFF", 1}, {"\x80", 1}, {" ", 1},
        {"", 0},  {"\"", 0}, {"\n", 0}, {"\r", 0}, {"\",", 0},  {"\n,", 0},  {nullptr, 0},
    };
    // ";;" passes on its first semicolon, while a quote followed by a comma fails although the
    // comma alone would do. Bytes of 0x80 and above are accepted, so the check must not depend on
    // char being signed.
    for (const Case &c : cases) {
        EXPECT_EQ(_CsvParser_delimiterIsAccepted(c.delimiter), c.accepted)
            << testing::PrintToString(c.delimiter ? c.delimiter : "(null)");
    }
}

// Zero records a rejected delimiter, and creation still returns a parser. Null differs from the
// acceptance check above: there it is refused, here it selects the comma.
TEST(Delimiter, CreationStoresTheByteOrZero) {
    struct Case {
        const char *delimiter;
        char stored;
    } cases[] = {{nullptr, ','}, {";;", ';'}, {"\t", '\t'}, {"\xFE", '\xFE'},
                 {"", 0},        {"\"", 0},   {"\nx", 0},   {"\r", 0}};
    for (const Case &c : cases) {
        CsvParser *file = CsvParser_new("x.csv", c.delimiter, 0);
        CsvParser *text = CsvParser_new_from_string("x", c.delimiter, 0);
        EXPECT_EQ(file->delimiter, c.stored);
        EXPECT_EQ(text->delimiter, c.stored);
        CsvParser_destroy(file);
        CsvParser_destroy(text);
    }
}

TEST(Creation, FileModeOpensNothingAndCopiesThePath) {
    char path[] = "/no/such/dir/file.csv";
    CsvParser *parser = CsvParser_new(path, ",", 7);
    ASSERT_NE(parser, nullptr);
    // A different pointer alone does not prove a copy of the text, so the caller's array is
    // changed next and the stored path must not follow.
    EXPECT_NE(parser->sourcePath, path);
    path[0] = 'X';
    EXPECT_STREQ(parser->sourcePath, "/no/such/dir/file.csv");
    // The header flag is kept as given, not reduced to 1.
    EXPECT_EQ(parser->hasHeader, 7);
    EXPECT_EQ(parser->errorMessage, nullptr);
    EXPECT_EQ(parser->headerRow, nullptr);
    EXPECT_EQ(parser->inputFile, nullptr);
    EXPECT_EQ(parser->fromString, 0);
    EXPECT_EQ(parser->sourceText, nullptr);
    EXPECT_EQ(parser->textPosition, 0);
    CsvParser_destroy(parser);
}

TEST(Creation, StringModeCopiesTheText) {
    // An array rather than a pointer to a literal, because the test writes to it below.
    char text[] = "a,b";
    CsvParser *parser = CsvParser_new_from_string(text, nullptr, 0);
    ASSERT_NE(parser, nullptr);
    text[0] = 'z';
    EXPECT_STREQ(parser->sourceText, "a,b");
    EXPECT_EQ(parser->sourcePath, nullptr);
    EXPECT_EQ(parser->fromString, 1);
    EXPECT_EQ(parser->delimiter, ',');
    EXPECT_EQ(parser->textPosition, 0);
    CsvParser_destroy(parser);
}

TEST(Creation, NullSourcesAreKeptForTheFirstRead) {
    CsvParser *file = CsvParser_new(nullptr, nullptr, 0);
    CsvParser *text = CsvParser_new_from_string(nullptr, nullptr, 0);
    EXPECT_EQ(file->sourcePath, nullptr);
    EXPECT_EQ(text->sourceText, nullptr);
    // With a null text the record holds no source at all, so this flag is what still marks string
    // mode.
    EXPECT_EQ(text->fromString, 1);
    CsvParser_destroy(file);
    CsvParser_destroy(text);
}

TEST(Release, NullArgumentsAreIgnored) {
    // The calls without a result have nothing to compare; returning without a crash is the check.
    CsvParser_destroy(nullptr);
    CsvParser_destroy_row(nullptr);
    EXPECT_EQ(CsvParser_getNumFields(nullptr), 0);
    EXPECT_EQ(CsvParser_getFields(nullptr), nullptr);
    EXPECT_EQ(CsvParser_getErrorMessage(nullptr), nullptr);
    _CsvParser_setErrorMessage(nullptr, "x");
}

TEST(Release, RowsOutliveTheirParserAndTheArrayOutlivesTheRow) {
    CsvParser *parser = CsvParser_new_from_string("a,bb\n", ",", 0);
    CsvRow *row = CsvParser_getRow(parser);
    // Destroyed before the row is looked at, so the row's fields must not point into the parser or
    // its copy of the text.
    CsvParser_destroy(parser);
    ASSERT_EQ(CsvParser_getNumFields(row), 2);
    char **fields = CsvParser_getFields(row);
    // The row's own array is handed out, not a copy, which is why it is still there to free after
    // the row is gone.
    EXPECT_EQ(fields, row->fields);
    EXPECT_STREQ(fields[1], "bb");
    CsvParser_destroy_row(row);
    fields[0] = nullptr; // still the caller's block, released by free
    free(fields);
}

TEST(ErrorText, NullUntilTheFirstFailureThenOnlyTheLatest) {
    CsvParser *parser = CsvParser_new_from_string("", ",", 0);
    EXPECT_EQ(CsvParser_getErrorMessage(parser), nullptr);
    _CsvParser_setErrorMessage(parser, "first");
    _CsvParser_setErrorMessage(parser, "second");
    EXPECT_STREQ(CsvParser_getErrorMessage(parser), "second");
    std::string own = "copied";
    _CsvParser_setErrorMessage(parser, own.c_str());
    own[0] = 'X';
    EXPECT_STREQ(CsvParser_getErrorMessage(parser), "copied");
    // Null clears the text and brings back the state before any failure.
    _CsvParser_setErrorMessage(parser, nullptr);
    EXPECT_EQ(CsvParser_getErrorMessage(parser), nullptr);
    CsvParser_destroy(parser);
}

TEST(ErrorText, TheParsersOwnTextOrAPartOfItCanBeSetAgain) {
    CsvParser *parser = CsvParser_new_from_string("", ",", 0);
    // Long enough that the released block would be reused and overwritten.
    const std::string text = "Error reading CSV file: some/where/data.csv : Input/output error";
    _CsvParser_setErrorMessage(parser, text.c_str());
    // The argument points into the block that the call replaces, so the new text must be copied
    // before the old one is released.
    _CsvParser_setErrorMessage(parser, CsvParser_getErrorMessage(parser));
    EXPECT_EQ(std::string(CsvParser_getErrorMessage(parser)), text);
    // A pointer into the middle of the block must work too: skipping 8 bytes leaves a text that
    // starts with "ading CSV file".
    _CsvParser_setErrorMessage(parser, CsvParser_getErrorMessage(parser) + 8);
    EXPECT_EQ(std::string(CsvParser_getErrorMessage(parser)), text.substr(8));
    // The end of the data is a text of the parser's too.
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    _CsvParser_setErrorMessage(parser, CsvParser_getErrorMessage(parser));
    EXPECT_STREQ(CsvParser_getErrorMessage(parser), CSV_ERROR_REACHED_EOF);
    CsvParser_destroy(parser);
}

} // namespace
