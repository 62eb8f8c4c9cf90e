// The convenience calls with options and a reason: the options reach the
// parser, every failure says why in the caller's buffer, and with no options
// each call gives exactly what its call without options gives.
#include "CSV.h"
#include "convenience_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks the calls that take options and a reason buffer, from field queries on text to
// conversions of text or a file into an output file. Parameter tables give the expected status,
// reason and result of each case. Separate tests cover null arguments, cuts of the reason and
// errors from the system. Buffers and counters start with values that no case expects, so a call
// that writes nothing is told apart from one that writes an empty text or 0. Two tests run the
// calls with options 0 beside the older calls and compare what both give. The constant here is the
// UTF-8 byte order mark, which the parser keeps as data unless CSV_SKIP_BOM is set.
const std::string kMark = "\xEF\xBB\xBF";

// The caller's reason buffer of `size` bytes between guard bytes, filled with
// '#' first so that a text that is not written shows.
class ReasonBuffer {
  public:
    // The size is cast to size_t, so it must be 0 or more. A test of a negative size passes that
    // number to the call itself and keeps a real buffer here, as NoBufferOrNoRoomWritesNothing
    // does with -5.
    explicit ReasonBuffer(int size = 512)
        : size_(size), bytes_(static_cast<size_t>(size) + 2 * kGuard, '#') {}
    char *get() { return bytes_.data() + kGuard; }
    int size() const { return size_; }
    // The search for the NUL stops at the caller's size, so a buffer that was not written comes
    // back as `size_` fill characters instead of running on into the guard.
    std::string text() const {
        const char *start = bytes_.data() + kGuard;
        return std::string(start, strnlen(start, static_cast<size_t>(size_)));
    }
    // Without a NUL in the usable bytes text() is exactly `size_` long, so a shorter text proves
    // that the terminator lies inside the buffer.
    bool terminated() const { return text().size() < static_cast<size_t>(size_); }
    // One loop checks both ends: index i from the front and its mirror from the back, 8 bytes
    // each. A stray '#' written there would not show, as it equals the fill.
    bool guardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (bytes_[i] != '#' || bytes_[bytes_.size() - 1 - i] != '#') {
                return false;
            }
        }
        return true;
    }

  private:
    static constexpr size_t kGuard = 8;
    int size_;
    std::string bytes_;
};

// ------------------------------------------------------------- field queries

struct QueryCase {
    const char *name;
    std::string text;
    const char *delimiter;
    unsigned int options;
    // Columns count from 1; the ColumnZero case expects status 1 for 0.
    int column;
    int count_status; // CSVFieldCountWithOptions
    // Also compared after a failure, where the table expects 0: a failing call must clear the
    // count and not leave the -1 the test puts there.
    int count;
    int field_status; // parseCSVToBufferWithOptions into 64 bytes
    // Empty means that the output must stay as it was, which fits failures and empty text. A row
    // whose field is really empty does not fit this table, because its NUL would overwrite the
    // output.
    std::string field;
    std::string reason; // of the field query; the count's is the same unless it succeeded
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of a
// dump of its bytes.
void PrintTo(const QueryCase &c, std::ostream *os) {
    *os << c.name;
}

class Queries : public ::testing::TestWithParam<QueryCase> {};

// Runs both queries on the same text, each with a reason buffer of its own, so the outcome of the
// count cannot hide what the field query writes.
TEST_P(Queries, StatusValueAndReason) {
    const QueryCase &c = GetParam();
    ReasonBuffer reason;
    int count = -1;
    EXPECT_EQ(CSVFieldCountWithOptions(&count, c.text.c_str(), c.delimiter, c.options, reason.get(),
                                       reason.size()),
              c.count_status);
    EXPECT_EQ(count, c.count);
    // The two queries can differ. ColumnPastTheRow counts 2 fields with status 0 and an empty
    // reason, while the field query for column 3 fails with status 2 and a reason. As the buffer
    // starts full of '#', an empty text shows that success writes a NUL.
    EXPECT_EQ(reason.text(), c.count_status == 0 ? "" : c.reason);
    EXPECT_TRUE(reason.guardsIntact());

    ReasonBuffer field_reason;
    // The FieldTooLargeForTheOutput case depends on this size: 64 characters and the NUL need 65
    // bytes, one more than there is.
    char output[64];
    std::strcpy(output, "untouched");
    int needed = -1;
    EXPECT_EQ(parseCSVToBufferWithOptions(output, sizeof output, &needed, c.text.c_str(),
                                          c.delimiter, c.column, c.options, field_reason.get(),
                                          field_reason.size()),
              c.field_status);
    EXPECT_EQ(output, c.field_status == 0 && !c.field.empty() ? c.field : "untouched");
    EXPECT_EQ(field_reason.text(), c.reason);
    EXPECT_TRUE(field_reason.guardsIntact());
}

// The byte is an offset from 0: in a,"b the quote is the third byte, so it is byte 2, whereas
// lines count from 1.
const char kUnterminated[] = "Unterminated quoted field starting at line 1, byte 2";

// Near pairs mark the borders. A skipped mark with nothing after it is empty text, with status 0
// and no fields, but a lone carriage return is status 3, no row. FieldCountOptionOnOneRow succeeds
// though its second row is shorter, because the queries look at the first row only. In
// OpenQuoteReadToTheEnd the line feed inside the field comes out as five characters: two
// backslashes, n, two backslashes. Names become part of the test names, so they must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, Queries,
    ::testing::Values(
        QueryCase{"MarkKeptByDefault", kMark + "id,b", ",", 0, 1, 0, 2, 0, kMark + "id", ""},
        QueryCase{"MarkSkipped", kMark + "id,b", ",", CSV_SKIP_BOM, 1, 0, 2, 0, "id", ""},
        QueryCase{"OnlyAMarkSkippedIsEmpty", kMark, ",", CSV_SKIP_BOM, 1, 0, 0, 0, "", ""},
        QueryCase{"OnlyAMarkKeptIsAField", kMark, ",", 0, 1, 0, 1, 0, kMark, ""},
        QueryCase{"OpenQuoteReadToTheEnd", "a,\"b\nc", ",", 0, 2, 0, 2, 0, "b\\\\n\\\\c", ""},
        QueryCase{"OpenQuoteRefused", "a,\"b\nc", ",", CSV_STRICT_QUOTES, 2, 3, 0, 3, "",
                  kUnterminated},
        QueryCase{"FieldCountOptionOnOneRow", "a,b\nc", ",", CSV_STRICT_FIELD_COUNT, 2, 0, 2, 0,
                  "b", ""},
        QueryCase{"UnknownOption", "a,b", ",", 0x80, 1, 1, 0, 1, "", CSV_ERROR_OPTIONS},
        QueryCase{"RejectedDelimiter", "a,b", "\"", 0, 1, 3, 0, 3, "", CSV_ERROR_DELIMITER},
        QueryCase{"OnlyACarriageReturn", "\r", ",", 0, 1, 3, 0, 3, "", CSV_ERROR_NO_ROW},
        QueryCase{"LoneQuote", "\"", ",", 0, 1, 3, 0, 3, "", CSV_ERROR_NO_ROW},
        QueryCase{"ColumnPastTheRow", "a,b", ",", 0, 3, 0, 2, 2, "", CSV_ERROR_NO_SUCH_COLUMN},
        QueryCase{"ColumnZero", "a,b", ",", 0, 0, 0, 2, 1, "", CSV_ERROR_COLUMN},
        QueryCase{"FieldTooLargeForTheOutput", std::string(64, 'x'), ",", 0, 1, 0, 1, 4, "",
                  CSV_ERROR_OUTPUT_TOO_SMALL},
        QueryCase{"EmptyDelimiterMeansComma", "a,b", "", 0, 2, 0, 2, 0, "b", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A null pointer for the count, the text or the delimiter gives one reason and an unusable output
// another. A null delimiter is an error, unlike an empty one, which means a comma.
TEST(QueryArguments, NullsAndBadBuffersSayWhich) {
    ReasonBuffer reason;
    int count = 0;
    EXPECT_EQ(CSVFieldCountWithOptions(nullptr, "a", ",", 0, reason.get(), reason.size()), 1);
    EXPECT_EQ(reason.text(), CSV_STATUS_NULL_ARGUMENT);
    EXPECT_EQ(CSVFieldCountWithOptions(&count, nullptr, ",", 0, reason.get(), reason.size()), 1);
    EXPECT_EQ(reason.text(), CSV_STATUS_NULL_ARGUMENT);
    char output[8];
    int needed = -1;
    EXPECT_EQ(parseCSVToBufferWithOptions(output, -1, &needed, "a", ",", 1, 0, reason.get(),
                                          reason.size()),
              1);
    EXPECT_EQ(reason.text(), CSV_ERROR_OUTPUT);
    // A null output is refused here because the size is 8; with size 0 the same null asks for the
    // size needed.
    EXPECT_EQ(parseCSVToBufferWithOptions(nullptr, 8, &needed, "a", ",", 1, 0, reason.get(),
                                          reason.size()),
              1);
    EXPECT_EQ(reason.text(), CSV_ERROR_OUTPUT);
    EXPECT_EQ(parseCSVToBufferWithOptions(output, 8, &needed, "a", nullptr, 1, 0, reason.get(),
                                          reason.size()),
              1);
    EXPECT_EQ(reason.text(), CSV_STATUS_NULL_ARGUMENT);
    // The size query of parseCSVToBuffer: status 4 with the size, and a reason.
    EXPECT_EQ(parseCSVToBufferWithOptions(nullptr, 0, &needed, kMark.c_str(), ",", 1, CSV_SKIP_BOM,
                                          reason.get(), reason.size()),
              0);
    // The text "abc" needs 4 bytes, three characters and the NUL. The query before it gives 0
    // instead of 4, because a skipped mark leaves empty text and so nothing to copy.
    EXPECT_EQ(parseCSVToBufferWithOptions(nullptr, 0, &needed, "abc", ",", 1, 0, reason.get(),
                                          reason.size()),
              4);
    EXPECT_EQ(needed, 4);
    EXPECT_EQ(reason.text(), CSV_ERROR_OUTPUT_TOO_SMALL);
}

// Without options the calls with options give what the calls without give,
// the output buffer and the size included.
TEST(QueryWithoutOptions, SameAsTheCallsWithout) {
    // The texts mix ordinary rows with ones that give no row, and the 40 characters fit the
    // 64-byte output but not the 4-byte one. The agreement has to hold for failures as much as for
    // successes.
    const std::vector<std::string> texts = {
        kSample,        "", "a,b", "\"", "\r", kMark + "x", "a;b\nc", std::string(40, 'z'),
        "\"ab\"\"c\",d"};
    for (const std::string &text : texts) {
        // The empty delimiter stands for a comma and the quote is refused, so both the default and
        // the rejection are compared.
        for (const char *delimiter : {",", ";", "", "\""}) {
            SCOPED_TRACE(testing::PrintToString(text) + " " + delimiter);
            int count = -1;
            int plain_count = -1;
            ReasonBuffer reason;
            EXPECT_EQ(CSVFieldCountWithOptions(&count, text.c_str(), delimiter, 0, reason.get(),
                                               reason.size()),
                      CSVFieldCount(&plain_count, text.c_str(), delimiter));
            EXPECT_EQ(count, plain_count);
            for (int column = 0; column <= 3; ++column) {
                // Size 0 goes with a null output and makes a size query, 4 holds at most three
                // characters and the NUL, and 64 is the whole array.
                for (int size : {0, 4, 64}) {
                    // Both outputs start with the same text, so the comparison below also fails
                    // when only one of the two calls writes.
                    char output[64] = "untouched";
                    char plain_output[64] = "untouched";
                    int needed = -1;
                    int plain_needed = -1;
                    EXPECT_EQ(parseCSVToBufferWithOptions(size == 0 ? nullptr : output, size,
                                                          &needed, text.c_str(), delimiter, column,
                                                          0, reason.get(), reason.size()),
                              parseCSVToBuffer(size == 0 ? nullptr : plain_output, size,
                                               &plain_needed, text.c_str(), delimiter, column));
                    EXPECT_EQ(needed, plain_needed);
                    EXPECT_STREQ(output, plain_output);
                }
            }
        }
    }
}

// ------------------------------------------------------------ the reason buffer

TEST(ReasonBuffer, CutToTheCallersSizeNeverInsideAUtf8Sequence) {
    // "Zürich" in a path: the reason holds the path, so a cut can meet the ü.
    const std::string missing = "/no-such-dir/Zürich.csv";
    // Built from the same parts as the library's text: prefix, path, then the system's text for
    // the error. The cuts below are computed from it and so do not depend on the length of the
    // system's wording.
    const std::string full =
        std::string(CSV_ERROR_OPENING_PREFIX) + " " + missing + " : " + std::strerror(ENOENT);
    // Offset of the first of the two bytes that encode the letter in UTF-8; the sizes around it
    // decide whether none, half or all of it would fit.
    const size_t u_umlaut = full.find("ü");
    struct Cut {
        int size;
        std::string text;
    };
    // A size counts the NUL, so size n leaves room for n - 1 bytes. With the letter at offset u,
    // size u + 2 has room for its first byte only, and the text must fall back to u bytes; size u
    // + 3 takes both. The size full.size() loses just the last character, which rests on the
    // system's text ending in a one-byte character.
    const Cut cuts[] = {
        {1, ""},
        {2, full.substr(0, 1)},
        {static_cast<int>(u_umlaut) + 1, full.substr(0, u_umlaut)},
        {static_cast<int>(u_umlaut) + 2, full.substr(0, u_umlaut)}, // not half the ü
        {static_cast<int>(u_umlaut) + 3, full.substr(0, u_umlaut + 2)},
        {static_cast<int>(full.size()), full.substr(0, full.size() - 1)},
        {static_cast<int>(full.size()) + 1, full},
        {512, full},
    };
    csvtest::TempDir temp;
    const std::string out = temp.file("out.txt");
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.size);
        // A new buffer for each cut puts the guard right behind the last byte allowed, so a write
        // that is one too long shows.
        ReasonBuffer reason(cut.size);
        StatusBuffer status;
        EXPECT_EQ(parseCSVFileToFileWithOptions(out.c_str(), missing.c_str(), ",", 0, status.get(),
                                                reason.get(), reason.size()),
                  1);
        EXPECT_EQ(reason.text(), cut.text);
        EXPECT_TRUE(reason.terminated());
        EXPECT_TRUE(reason.guardsIntact());
    }
}

// A failure is provoked with a null buffer, with size 0 and with a negative size. The status must
// still be 3 each time, as the reason is an extra and not a condition for reporting the error.
TEST(ReasonBuffer, NoBufferOrNoRoomWritesNothing) {
    ReasonBuffer reason(16);
    int count = -1;
    EXPECT_EQ(CSVFieldCountWithOptions(&count, "a,\"b", ",", CSV_STRICT_QUOTES, nullptr, 16), 3);
    EXPECT_EQ(CSVFieldCountWithOptions(&count, "a,\"b", ",", CSV_STRICT_QUOTES, reason.get(), 0),
              3);
    EXPECT_EQ(CSVFieldCountWithOptions(&count, "a,\"b", ",", CSV_STRICT_QUOTES, reason.get(), -5),
              3);
    // All 16 fill characters come back, since not even a NUL was written.
    EXPECT_EQ(reason.text(), std::string(16, '#'));
    EXPECT_TRUE(reason.guardsIntact());
    StatusBuffer status;
    // The status text has a buffer of its own and is written even when there is none for the
    // reason.
    EXPECT_EQ(parseCSVToFileWithOptions(nullptr, "a", ",", 0, status.get(), nullptr, 0), 1);
    EXPECT_EQ(status.text(), CSV_STATUS_NULL_ARGUMENT);
}

// --------------------------------------------------------------- conversions

// A file's conversion with options: the status, its text, the reason, and
// what the output holds afterwards (nullopt: not created).
struct ConversionCase {
    const char *name;
    std::string input;
    unsigned int options;
    int status;
    const char *message;
    std::string reason;
    std::optional<std::string> output;
};

void PrintTo(const ConversionCase &c, std::ostream *os) {
    *os << c.name;
}

// The fixture already brings GoogleTest's Test base, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class FileConversion : public TempDirTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(FileConversion, StatusReasonAndOutput) {
    const ConversionCase &c = GetParam();
    const std::string in = path("in.csv");
    const std::string out = path("out.txt");
    writeFile(in, c.input);
    StatusBuffer status;
    ReasonBuffer reason;
    EXPECT_EQ(parseCSVFileToFileWithOptions(out.c_str(), in.c_str(), ",", c.options, status.get(),
                                            reason.get(), reason.size()),
              c.status);
    EXPECT_EQ(status.text(), c.message);
    EXPECT_EQ(reason.text(), c.reason);
    EXPECT_TRUE(status.guardsIntact());
    EXPECT_TRUE(reason.guardsIntact());
    // The comparison is between optional values, so a file that was not created differs from one
    // that is empty.
    EXPECT_EQ(readFile(out), c.output);
}

// Where the failure happens decides what is left. In FieldCountRefusedPartWay the first row sets
// the count at 2, rows 1 and 2 are written, and row 3 stops the run, so "f,g" never appears. An
// open quote in the first row leaves no file at all. In OpenQuoteInALaterRow the quote is byte 4
// counted from the start of the input, not of its line. Each finished row ends with the line $%&*!
// in the output.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileConversion,
    ::testing::Values(
        ConversionCase{"MarkCopiedByDefault", kMark + "id,name\n1,Ann\n", 0, 0, "Success!", "",
                       kMark + "id\nname\n$%&*!\n1\nAnn\n$%&*!\n"},
        ConversionCase{"MarkSkipped", kMark + "id,name\n1,Ann\n", CSV_SKIP_BOM, 0, "Success!", "",
                       "id\nname\n$%&*!\n1\nAnn\n$%&*!\n"},
        ConversionCase{"OnlyAMarkSkippedIsEmpty", kMark, CSV_SKIP_BOM, 0, "Success!", "", ""},
        ConversionCase{"FieldCountRefusedPartWay", "a,b\nc,d\ne\nf,g\n", CSV_STRICT_FIELD_COUNT, 3,
                       "Parse Error", "Row 3 has 1 fields, expected 2 (line 3)",
                       "a\nb\n$%&*!\nc\nd\n$%&*!\n"},
        ConversionCase{"FieldCountsThatDifferWithoutTheOption", "a,b\ne\n", 0, 0, "Success!", "",
                       "a\nb\n$%&*!\ne\n$%&*!\n"},
        ConversionCase{"OpenQuoteInTheFirstRowLeavesNoOutput", "a,\"b\n", CSV_STRICT_QUOTES, 3,
                       "Parse Error", "Unterminated quoted field starting at line 1, byte 2",
                       std::nullopt},
        ConversionCase{"OpenQuoteInALaterRow", "x\ny,\"z", CSV_STRICT_QUOTES, 3, "Parse Error",
                       "Unterminated quoted field starting at line 2, byte 4", "x\n$%&*!\n"},
        ConversionCase{"UnknownOptionLeavesNoOutput", "a\n", 0x10, 1, "Unsupported Options",
                       CSV_ERROR_OPTIONS, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

using FileConversionFailures = TempDirTest;

// A missing input and a directory share a status text; the reason tells
// them apart with the system's text, as the row API does.
TEST_F(FileConversionFailures, ReasonsOfFilesThatCannotBeOpenedOrWritten) {
    const std::string in = path("in.csv");
    writeFile(in, "a,b\n");
    // The directory is used both as input and as output; either way the expected system text is
    // that of EISDIR.
    fs::create_directory(path("adir"));
    struct Failure {
        std::string output;
        std::string input;
        const char *message;
        std::string reason;
    };
    const std::string missing = path("missing.csv");
    const std::string unwritable = path("no-such-dir/out.txt");
    // Failures the system reports carry a prefix, the path and the system's text. Those the call
    // finds by itself, such as a blank name or the same file on both sides, repeat the status text
    // as the reason. /dev/full can be opened, but writing to it fails with ENOSPC, which gives a
    // write error instead of an open error.
    const Failure failures[] = {
        {path("out.txt"), missing, "Failed to open Input File",
         std::string(CSV_ERROR_OPENING_PREFIX) + " " + missing + " : " + std::strerror(ENOENT)},
        {path("out.txt"), path("adir"), "Failed to open Input File",
         std::string(CSV_ERROR_OPENING_PREFIX) + " " + path("adir") + " : " +
             std::strerror(EISDIR)},
        {unwritable, in, "Failed to open Output File",
         std::string(CSV_ERROR_OPENING_OUTPUT_PREFIX) + " " + unwritable + " : " +
             std::strerror(ENOENT)},
        {path("adir"), in, "Failed to open Output File",
         std::string(CSV_ERROR_OPENING_OUTPUT_PREFIX) + " " + path("adir") + " : " +
             std::strerror(EISDIR)},
        {"/dev/full", in, "Error writing Output File",
         std::string(CSV_ERROR_WRITING_OUTPUT_PREFIX) + " /dev/full : " + std::strerror(ENOSPC)},
        {in, in, "Input File is Output File", "Input File is Output File"},
        {"", in, "Blank Output File Name", "Blank Output File Name"},
        {path("out.txt"), in + "/below-a-file", "Failed to open Input File",
         std::string(CSV_ERROR_OPENING_PREFIX) + " " + in +
             "/below-a-file : " + std::strerror(ENOTDIR)},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.output + " <- " + f.input);
        StatusBuffer status;
        ReasonBuffer reason;
        EXPECT_EQ(parseCSVFileToFileWithOptions(f.output.c_str(), f.input.c_str(), ",", 0,
                                                status.get(), reason.get(), reason.size()),
                  1);
        EXPECT_EQ(status.text(), f.message);
        EXPECT_EQ(reason.text(), f.reason);
        // The input must survive each failure. This matters most when it is also named as the
        // output: the refusal has to come before the file is opened for writing and emptied.
        EXPECT_EQ(readFile(in), "a,b\n");
    }
}

// The read error of /proc/self/mem, and a write error both at the final
// flush (short) and part-way (a row larger than the output's buffer).
TEST_F(FileConversionFailures, ReadAndWriteErrorsCarryTheSystemsText) {
    StatusBuffer status;
    ReasonBuffer reason;
    // This file opens but cannot be read at offset 0, where no memory is mapped, so the error
    // comes from the read. The status is 3, not the 1 of a file that cannot be opened.
    EXPECT_EQ(parseCSVFileToFileWithOptions(path("out.txt").c_str(), "/proc/self/mem", ",", 0,
                                            status.get(), reason.get(), reason.size()),
              3);
    EXPECT_EQ(status.text(), "Failed to read Input File");
    EXPECT_EQ(reason.text(),
              std::string(CSV_ERROR_READING_PREFIX) + " /proc/self/mem : " + std::strerror(EIO));

    const std::string full_reason =
        std::string(CSV_ERROR_WRITING_OUTPUT_PREFIX) + " /dev/full : " + std::strerror(ENOSPC);
    for (const std::string &text : {std::string("a,b"), std::string(200000, 'w') + ",x"}) {
        EXPECT_EQ(parseCSVToFileWithOptions("/dev/full", text.c_str(), ",", 0, status.get(),
                                            reason.get(), reason.size()),
                  1);
        EXPECT_EQ(status.text(), "Error writing Output File");
        EXPECT_EQ(reason.text(), full_reason);
    }
}

struct TextConversionCase {
    const char *name;
    std::string text;
    unsigned int options;
    int status;
    const char *message;
    std::string reason;
    std::optional<std::string> output;
};

void PrintTo(const TextConversionCase &c, std::ostream *os) {
    *os << c.name;
}

// Takes the same two bases as FileConversion, for the same reason.
class TextConversion : public TempDirTest,
                       public ::testing::WithParamInterface<TextConversionCase> {};

TEST_P(TextConversion, StatusReasonAndOutput) {
    const TextConversionCase &c = GetParam();
    const std::string out = path("out.txt");
    StatusBuffer status;
    ReasonBuffer reason;
    EXPECT_EQ(parseCSVToFileWithOptions(out.c_str(), c.text.c_str(), ",", c.options, status.get(),
                                        reason.get(), reason.size()),
              c.status);
    EXPECT_EQ(status.text(), c.message);
    EXPECT_EQ(reason.text(), c.reason);
    EXPECT_EQ(readFile(out), c.output);
}

// Unlike the conversion from a file, a parse failure in the first row leaves an empty output file
// here, hence "" and not nullopt for OpenQuoteRefused and LoneQuoteHasNoRow.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextConversion,
    ::testing::Values(
        TextConversionCase{"MarkKept", kMark + "a,b", 0, 0, "Success!", "", kMark + "a\nb\n"},
        TextConversionCase{"MarkSkipped", kMark + "a,b", CSV_SKIP_BOM, 0, "Success!", "", "a\nb\n"},
        TextConversionCase{"OpenQuoteRefused", "a,\"b", CSV_STRICT_QUOTES, 3, "Parse Error",
                           kUnterminated, ""},
        TextConversionCase{"LoneQuoteHasNoRow", "\"", 0, 3, "Parse Error", CSV_ERROR_NO_ROW, ""},
        // Checked before the output is created.
        TextConversionCase{"UnknownOption", "a", 0x8, 1, "Unsupported Options", CSV_ERROR_OPTIONS,
                           std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// Without options the conversions give what the calls without options give:
// the same status, status text and output bytes.
TEST_F(FileConversionFailures, WithoutOptionsSameAsTheCallsWithout) {
    // Empty input, a kept mark, an open quote and a line feed inside quotes are combined with
    // usable, empty and unusual delimiters, so the error paths are compared too.
    const std::string inputs[] = {kSample, "", kMark + "a\n", "a,\"b", "\r\n", "x\n\"y\nz\"\n"};
    for (const std::string &input : inputs) {
        for (const char *delimiter : {",", "", "\"", "\n"}) {
            SCOPED_TRACE(testing::PrintToString(input) + " " + testing::PrintToString(delimiter));
            const std::string in = path("in.csv");
            writeFile(in, input);
            StatusBuffer status;
            StatusBuffer plain_status;
            ReasonBuffer reason;
            const std::string out = path("out.txt");
            const std::string plain_out = path("plain.txt");
            EXPECT_EQ(
                parseCSVFileToFileWithOptions(out.c_str(), in.c_str(), delimiter, 0, status.get(),
                                              reason.get(), reason.size()),
                parseCSVFileToFile(plain_out.c_str(), in.c_str(), delimiter, plain_status.get()));
            EXPECT_EQ(status.text(), plain_status.text());
            EXPECT_EQ(readFile(out), readFile(plain_out));
            // The text calls write to the same two paths as the file calls before them, so the
            // outputs have to be compared before this point.
            EXPECT_EQ(
                parseCSVToFileWithOptions(out.c_str(), input.c_str(), delimiter, 0, status.get(),
                                          reason.get(), reason.size()),
                parseCSVToFile(plain_out.c_str(), input.c_str(), delimiter, plain_status.get()));
            EXPECT_EQ(status.text(), plain_status.text());
            EXPECT_EQ(readFile(out), readFile(plain_out));
            // Removed so that a later round that creates no output is not compared through
            // leftovers. Removing a file that does not exist is no error.
            fs::remove(out);
            fs::remove(plain_out);
        }
    }
}

} // namespace
