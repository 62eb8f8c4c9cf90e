// The row reader: the case table in every mode, file behaviour, headers,
// errors, growth edges, and the fast reader against the literal reference.
#include "differential.h"
#include "reader_cases.h"
#include "reader_inputs.h"
#include "reference_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <malloc.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace csvtest;
namespace diff = csvtest::differential;

namespace {

// Drives the row reader over strings and files and checks rows, error texts, positions and memory
// growth. The case table runs in four modes, made of two kinds of input and two readers, the
// library's and a reference one. Many tests drain a parser with read_all and compare the rows and
// the final error of its Outcome. The last part gives generated inputs to both readers and expects
// no difference between them. Rows from getRow are released by whoever asked for them, while a
// header row stays with its parser until that is destroyed.
enum class Mode { String, File, ReferenceString, ReferenceFile };

// These texts end the names of the table tests, so they must differ from each other and use only
// characters GoogleTest accepts in a name.
const char *mode_name(Mode mode) {
    switch (mode) {
    case Mode::String:
        return "String";
    case Mode::File:
        return "File";
    case Mode::ReferenceString:
        return "ReferenceString";
    case Mode::ReferenceFile:
        return "ReferenceFile";
    }
    // Reached only with a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new mode is not handled.
    return "?";
}

bool is_file_mode(Mode mode) {
    return mode == Mode::File || mode == Mode::ReferenceFile;
}

// Only the parsing function is chosen here; whether it reads a string or a file was settled when
// the parser was created.
RowFunction reader_for(Mode mode) {
    return mode == Mode::String || mode == Mode::File ? CsvParser_getRow : reference_get_row;
}

class ReaderTable : public testing::TestWithParam<std::tuple<size_t, Mode>> {};

TEST_P(ReaderTable, GivesTheRowsThenTheSameErrorOnEveryLaterCall) {
    const ReaderCase &c = reader_cases()[std::get<0>(GetParam())];
    const Mode mode = std::get<1>(GetParam());
    // The file is made in every mode, but only the two file modes read it.
    TempFile file(c.input);
    CsvParser *parser = is_file_mode(mode)
                            ? CsvParser_new(file.path().c_str(), c.delimiter.c_str(), 0)
                            : CsvParser_new_from_string(c.input.c_str(), c.delimiter.c_str(), 0);
    ASSERT_NE(parser, nullptr);
    Outcome outcome = read_all(parser, reader_for(mode));
    EXPECT_EQ(outcome.rows, c.rows);
    EXPECT_EQ(outcome.finalError, c.finalError);
    // The end must be stable: a caller that asks again after the last row gets neither a new row
    // nor another text.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reader_for(mode)(parser), nullptr);
        EXPECT_EQ(error_of(parser), c.finalError);
    }
    reference_destroy(parser); // also for the library's parsers: it forgets nothing then
}

// Range leaves out its upper bound, so the indexes run from 0 to the last case, and Combine pairs
// each of them with all four modes.
INSTANTIATE_TEST_SUITE_P(AllModes, ReaderTable,
                         testing::Combine(testing::Range<size_t>(0, reader_cases().size()),
                                          testing::Values(Mode::String, Mode::File,
                                                          Mode::ReferenceString,
                                                          Mode::ReferenceFile)),
                         [](const auto &info) {
                             return std::string(reader_cases()[std::get<0>(info.param)].name) +
                                    "_" + mode_name(std::get<1>(info.param));
                         });

// ------------------------------------------------------------------ files

TEST(FileInput, NulByteEndsTheFieldText) {
    // The explicit length of 12 keeps the NUL bytes, where a plain literal would end at the first
    // one. The bytes cd behind that NUL are not part of the text compared, yet the comma after
    // them still separates ef.
    TempFile file(std::string("ab\0cd,ef\n\0,x", 12));
    CsvParser *parser = CsvParser_new(file.path().c_str(), ",", 0);
    Outcome outcome = read_all(parser, CsvParser_getRow);
    EXPECT_EQ(outcome.rows, (Rows{{"ab", "ef"}, {"", "x"}}));
    CsvParser_destroy(parser);
}

TEST(FileInput, MissingFileReportsTheSystemTextAndRetriesTheOpen) {
    TempFile file("");
    std::string path = file.dir() + "/missing.csv";
    CsvParser *parser = CsvParser_new(path.c_str(), ",", 0);
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    EXPECT_EQ(error_of(parser),
              "Error opening CSV file for reading: " + path + " : " + errno_text(ENOENT));
    // No stream is kept after the failed open, and the same parser can read the file once it
    // exists.
    EXPECT_EQ(parser->inputFile, nullptr);

    TempFile later("x,y\n");
    // Moves a finished file to the path the parser already holds. rename works only within one
    // file system, so both temporary files have to be on the same one.
    ASSERT_EQ(rename(later.path().c_str(), path.c_str()), 0);
    Outcome outcome = read_all(parser, CsvParser_getRow);
    EXPECT_EQ(outcome.rows, (Rows{{"x", "y"}}));
    EXPECT_EQ(outcome.finalError, "Reached EOF");
    CsvParser_destroy(parser);
}

TEST(FileInput, DirectoryIsAFailedOpen) {
    TempFile file("");
    CsvParser *parser = CsvParser_new(file.dir().c_str(), ",", 0);
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    // On Linux fopen can open a directory for reading, and only a read then fails with EISDIR. The
    // text expected is nevertheless that of a failed open, with no stream kept.
    EXPECT_EQ(error_of(parser),
              "Error opening CSV file for reading: " + file.dir() + " : " + errno_text(EISDIR));
    EXPECT_EQ(parser->inputFile, nullptr);
    CsvParser_destroy(parser);
}

TEST(FileInput, ReadErrorAfterOpenIsNotTheEndOfTheData) {
    // Reading /proc/self/mem at offset 0 fails with EIO once it is open.
    FILE *probe = fopen("/proc/self/mem", "r");
    if (probe == nullptr) {
        GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    }
    fclose(probe);
    CsvParser *parser = CsvParser_new("/proc/self/mem", ",", 0);
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    // If this passed for the end of the data, a caller would take a file it could not read for an
    // empty one.
    EXPECT_EQ(error_of(parser), "Error reading CSV file: /proc/self/mem : " + errno_text(EIO));
    CsvParser_destroy(parser);
}

TEST(FileInput, StreamPositionIsJustPastEachRow) {
    const std::string text = "a,\"b\nc\"\r\nd\n\"e";
    TempFile file(text);
    CsvParser *parser = CsvParser_new(file.path().c_str(), ",", 0);
    // The first row with its quoted line feed and its CR LF takes bytes 0 to 8, so it ends at 9.
    // The d and its line feed end at 11. The unclosed quote and e run to the end of the file at 13
    // and still count as a row.
    const long ends[] = {9, 11, 13};
    for (long end : ends) {
        CsvRow *row = CsvParser_getRow(parser);
        ASSERT_NE(row, nullptr);
        // ftell must give the end of this row, however much of the file the stream has buffered
        // beyond it.
        EXPECT_EQ(ftell(parser->inputFile), end);
        release(row);
    }
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    // The call that finds nothing more must not move the position.
    EXPECT_EQ(ftell(parser->inputFile), 13);
    CsvParser_destroy(parser);
}

TEST(FileInput, ByteFFIsDataNotEndOfFile) {
    // Where char is signed, the byte FF held in a char equals an EOF of -1. A reader that narrowed
    // the result of getc before comparing it would stop at the first byte.
    TempFile file("\xFF\xFF,\xFF\n\xFF");
    CsvParser *parser = CsvParser_new(file.path().c_str(), ",", 0);
    Outcome outcome = read_all(parser, CsvParser_getRow);
    EXPECT_EQ(outcome.rows, (Rows{{"\xFF\xFF", "\xFF"}, {"\xFF"}}));
    CsvParser_destroy(parser);
}

// ---------------------------------------------------------------- headers

TEST(Header, GetRowKeepsTheFirstRowAsHeader) {
    CsvParser *parser = CsvParser_new_from_string("h1,h2\nv1,v2\n", ",", 1);
    CsvRow *row = CsvParser_getRow(parser);
    EXPECT_EQ(fields_of(row), (Row{"v1", "v2"}));
    release(row);
    EXPECT_EQ(fields_of(CsvParser_getHeader(parser)), (Row{"h1", "h2"}));
    // Equal pointers show that the parser keeps one header row and hands out no copies, so a
    // caller must not release it.
    EXPECT_EQ(CsvParser_getHeader(parser), CsvParser_getHeader(parser));
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    EXPECT_EQ(error_of(parser), "Reached EOF");
    CsvParser_destroy(parser); // releases the header row
}

TEST(Header, GetHeaderFirstReadsTheHeaderItself) {
    TempFile file("h1,h2\nv1,v2\n");
    CsvParser *parser = CsvParser_new(file.path().c_str(), ",", 1);
    EXPECT_EQ(fields_of(CsvParser_getHeader(parser)), (Row{"h1", "h2"}));
    // The header request has already used up the first line, so reading goes on at v1,v2 and the
    // header does not come back as a row.
    Outcome outcome = read_all(parser, CsvParser_getRow);
    EXPECT_EQ(outcome.rows, (Rows{{"v1", "v2"}}));
    CsvParser_destroy(parser);
}

TEST(Header, ParserWithoutHeaderRefusesToSupplyOne) {
    CsvParser *parser = CsvParser_new_from_string("a\n", ",", 0);
    EXPECT_EQ(CsvParser_getHeader(parser), nullptr);
    EXPECT_EQ(error_of(parser),
              "Cannot supply header, as current CsvParser object does not support header");
    CsvParser_destroy(parser);
}

TEST(Header, FailedHeaderReadIsTriedAgain) {
    TempFile file("");
    std::string path = file.dir() + "/later.csv";
    CsvParser *parser = CsvParser_new(path.c_str(), ",", 1);
    EXPECT_EQ(CsvParser_getHeader(parser), nullptr);
    EXPECT_EQ(parser->headerRow, nullptr);
    TempFile later("h\nv\n");
    ASSERT_EQ(rename(later.path().c_str(), path.c_str()), 0);
    // The second try is made by getRow, which has to take h as the header before it can return v.
    // Nothing of the failed first try may get in the way.
    CsvRow *row = CsvParser_getRow(parser);
    EXPECT_EQ(fields_of(row), (Row{"v"}));
    EXPECT_EQ(fields_of(CsvParser_getHeader(parser)), (Row{"h"}));
    release(row);
    CsvParser_destroy(parser);
}

// ----------------------------------------------------------------- errors

TEST(Errors, EachCheckHasItsText) {
    // Bad arguments still give a parser object, and the error appears only when a row is asked
    // for. The last entry has a null path and an empty delimiter, and gets the text about the
    // path.
    struct Check {
        CsvParser *parser;
        const char *error;
    } checks[] = {
        {CsvParser_new(nullptr, ",", 0), "Supplied CSV file path is NULL"},
        {CsvParser_new_from_string(nullptr, ",", 0), "Supplied CSV string is NULL"},
        {CsvParser_new_from_string("a", "\"", 0), "Supplied delimiter is not supported"},
        {CsvParser_new(nullptr, "", 0), "Supplied CSV file path is NULL"},
    };
    for (const Check &check : checks) {
        EXPECT_EQ(CsvParser_getRow(check.parser), nullptr);
        EXPECT_EQ(error_of(check.parser), check.error);
        // A refused call must not have moved through the text.
        EXPECT_EQ(check.parser->textPosition, 0);
        CsvParser_destroy(check.parser);
    }
}

TEST(Errors, NullParserIsHarmless) {
    EXPECT_EQ(CsvParser_getRow(nullptr), nullptr);
    // The underscored function can be called directly, so it needs its own null check and cannot
    // rely on one in CsvParser_getRow.
    EXPECT_EQ(_CsvParser_getRow(nullptr), nullptr);
    EXPECT_EQ(CsvParser_getHeader(nullptr), nullptr);
}

TEST(Errors, SuccessLeavesTheLastErrorInPlace) {
    CsvParser *parser = CsvParser_new_from_string("a\n", ",", 0);
    // This refused request is made to leave an error text behind. The text survives the successful
    // getRow below, so callers must judge a call by its null result and not by the presence of a
    // text.
    EXPECT_EQ(CsvParser_getHeader(parser), nullptr);
    CsvRow *row = CsvParser_getRow(parser);
    ASSERT_NE(row, nullptr);
    release(row);
    EXPECT_EQ(error_of(parser),
              "Cannot supply header, as current CsvParser object does not support header");
    CsvParser_destroy(parser);
}

TEST(Errors, TextPositionRestsOnTheTerminator) {
    CsvParser *parser = CsvParser_new_from_string("ab\ncd", ",", 0);
    CsvRow *row = CsvParser_getRow(parser);
    // Index 3 is the c, the first byte behind the line feed.
    EXPECT_EQ(parser->textPosition, 3);
    release(row);
    row = CsvParser_getRow(parser);
    EXPECT_EQ(parser->textPosition, 5);
    release(row);
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    // The text has 5 bytes, so index 5 is its NUL. A call that stepped over it would send the next
    // one outside the string.
    EXPECT_EQ(parser->textPosition, 5);
    CsvParser_destroy(parser);
}

// ----------------------------------------------------------- growth edges

TEST(Growth, FieldsAroundTheFirstBufferSizesComeBackWhole) {
    // With the terminating NUL, the sizes 62, 63 and 64 need 63, 64 and 65 bytes, so they stay
    // below, fill and exceed a block of 64. The largest sizes need many times that.
    for (size_t size : {62u, 63u, 64u, 127u, 300u, 70000u, 1600000u}) {
        std::string field(size, 'f');
        // Built with appends: gcc 12 at -O3 warns (-Wrestrict) on
        // "literal" + std::string.
        const std::string half(size / 2, 'q');
        // The doubled quote in the middle is read as one. For size 63 each half has 31 bytes, so
        // the parsed field has 31 + 1 + 31 = 63.
        std::string quoted = "\"";
        quoted.append(half).append("\"\"").append(half).append("\"");
        std::string text = field + "," + quoted + "\n";
        for (bool fromFile : {false, true}) {
            TempFile file(text);
            CsvParser *parser = fromFile ? CsvParser_new(file.path().c_str(), ",", 0)
                                         : CsvParser_new_from_string(text.c_str(), ",", 0);
            Outcome outcome = read_all(parser, CsvParser_getRow);
            Row expected{field, std::string(size / 2, 'q') + "\"" + std::string(size / 2, 'q')};
            EXPECT_EQ(outcome.rows, Rows{expected}) << size << (fromFile ? " file" : " string");
            CsvParser_destroy(parser);
        }
    }
}

TEST(Growth, FieldArrayGrowsBySixtyFourEntries) {
    // 64 fields fit one step of 64 entries and 65 need a second, so 128. 200 fields exceed three
    // steps, 192, and need 256. An empty ending lets the NUL of the text close the last field
    // instead of a line feed.
    struct Shape {
        int fields;
        const char *ending;
        size_t minimumEntries;
    } shapes[] = {{64, "\n", 64}, {64, "", 64}, {65, "\n", 128}, {70, "", 128}, {200, "\n", 256}};
    for (const Shape &shape : shapes) {
        std::string text;
        for (int i = 0; i < shape.fields; ++i) {
            text.append(i ? "," : "").append(std::to_string(i));
        }
        text += shape.ending;
        CsvParser *parser = CsvParser_new_from_string(text.c_str(), ",", 0);
        CsvRow *row = CsvParser_getRow(parser);
        // Fatal on failure, because the next check indexes the array with the expected number of
        // fields.
        ASSERT_EQ(CsvParser_getNumFields(row), shape.fields);
        EXPECT_EQ(std::string(CsvParser_getFields(row)[shape.fields - 1]),
                  std::to_string(shape.fields - 1));
        // The allocator may round a block up, so only a lower bound can be tested.
        // malloc_usable_size needs the start of an allocated block, which the field array
        // therefore has to be.
        EXPECT_GE(malloc_usable_size(CsvParser_getFields(row)),
                  shape.minimumEntries * sizeof(char *));
        release(row);
        CsvParser_destroy(parser);
    }
}

// ---------------------------------------------- against the reference

// The fast reader against the literal reference in string mode (inputs
// without NUL) and over a memory stream with a buffer of `bufferSize` bytes.
void compare_on(const std::string &input, const char *delimiter, size_t bufferSize) {
    diff::Options options;
    options.delimiter = delimiter;
    // An empty string means that no difference was found. ASSERT_EQ leaves only this function, so
    // callers with a loop ask HasFatalFailure whether to go on.
    ASSERT_EQ(
        diff::first_difference(input, options, {diff::library_rows(true)},
                               {diff::string_source(), diff::memory_stream_source(bufferSize)},
                               diff::reference_reader(true)),
        "");
}

// The case table in file mode once more, with stream buffers of every size
// from one byte to the input's length, so that rows, fields and quotes meet
// a refill at every offset. The library and the literal reference reader
// must both give the table's rows and final text, with the same stream
// positions after every call.
class ReaderTableBuffers : public testing::TestWithParam<size_t> {};

TEST_P(ReaderTableBuffers, EveryStreamBufferSizeInBothReaders) {
    const ReaderCase &c = reader_cases()[GetParam()];
    diff::Options options;
    options.delimiter = c.delimiter.c_str();
    // An empty input has size 0 and would skip the loop, so it still gets one round with a buffer
    // of one byte.
    const size_t largest = std::max<size_t>(c.input.size(), 1);
    for (size_t size = 1; size <= largest; ++size) {
        const diff::Source source = diff::file_stream_source(size);
        // Adds the source's name to each failure message of this round, which tells the buffer
        // sizes apart.
        SCOPED_TRACE(source.name);
        const diff::Trace want = diff::trace(source, c.input, diff::reference_reader(), options);
        // The reference is held to the table first. The comparison of the two readers alone would
        // pass if both made the same mistake.
        EXPECT_EQ(diff::rows_of(want), c.rows) << "the reference reader";
        EXPECT_EQ(diff::final_error(want), c.finalError) << "the reference reader";
        ASSERT_EQ(diff::first_difference(c.input, options, {diff::library_rows()}, {source},
                                         diff::reference_reader()),
                  "");
        // The EXPECT checks do not leave the loop, so without this a failing case would report
        // again for every larger buffer.
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderTableBuffers,
                         testing::Range<size_t>(0, reader_cases().size()), [](const auto &info) {
                             return std::string(reader_cases()[info.param].name);
                         });

TEST(AgainstReference, EveryShortInputOverTheSpecialBytes) {
    // One ordinary byte is mixed with the delimiter, the quote and both line-end bytes. The stream
    // buffer of 3 bytes makes longer inputs cross a refill.
    csvtest::for_each_short_input("a,\"\r\n", 6, [](const std::string &input, size_t /*n*/) {
        compare_on(input, ",", 3);
        // Turns false after a fatal failure, so that the enumeration need not go on.
        return !HasFatalFailure();
    });
}

TEST(AgainstReference, RandomLongInputsInBothModes) {
    // A fixed seed gives the same sequence of numbers in each run, so a failing round can be
    // repeated.
    std::mt19937 random(20261222);
    const std::vector<RandomFlavour> &flavours = random_flavours();
    const size_t bufferSizes[] = {0, 1, 7, 16, 64, 4096};
    for (int round = 0; round < 300; ++round) {
        // 5 and 6 share no factor, so 30 rounds pair every one of the five flavours with every
        // buffer size, and 300 rounds do so ten times. The index needs at least five flavours in
        // the list.
        const RandomFlavour &flavour = flavours[round % 5];
        // The last argument grows with the round, from 50 to 50 + 299 * 7 = 2143.
        std::string input = random_input(random, flavour.specials, 50 + round * 7);
        compare_on(input, flavour.delimiter, bufferSizes[round % 6]);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(AgainstReference, RealFilesWithTheDefaultBuffer) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        // The explicit length of 5 keeps the NUL among the special bytes. A C string cannot carry
        // it, so these inputs are compared through files only.
        const std::string input = random_input(random, std::string(",\"\r\n\0", 5), 200000);
        ASSERT_EQ(diff::first_difference(input, {}, {diff::library_rows(true)},
                                         {diff::file_source()}, diff::reference_reader(true)),
                  "");
    }
}

} // namespace
