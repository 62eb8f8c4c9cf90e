// The row view: the rows of CsvParser_getRow in every mode, mixed with the
// owning calls, with a header, through growth and shrinking of its buffers.
#include "csv_internal.h"
#include "differential.h"
#include "reader_cases.h"
#include "reader_inputs.h"
#include "row_view_storage.h"
#include "temp_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include <malloc.h>
#include <optional>
#include <random>

using namespace csvtest;
namespace diff = csvtest::differential;

namespace {

// How the parser under test gets its input: a string, a file the parser
// opens, and a memory stream with a buffer of three bytes.
const std::vector<diff::Source> &view_sources() {
    static const std::vector<diff::Source> sources = {diff::string_source(), diff::file_source(),
                                                      diff::memory_stream_source(3)};
    return sources;
}

const char *view_source_name(size_t source) {
    return source == 0 ? "String" : source == 1 ? "File" : "TinyStreamBuffer";
}

diff::Options with_header(int hasHeader) {
    diff::Options options;
    options.hasHeader = hasHeader;
    return options;
}

// The fields of a view row, also checking what the row API promises of its
// shape: at least one field, and room for a multiple of 64 entries.
Row view_fields(const CsvRow *row) {
    const int n = CsvParser_getNumFields(row);
    EXPECT_GE(n, 1);
    const size_t room = (static_cast<size_t>(n) + 63) / 64 * 64;
    EXPECT_GE(malloc_usable_size(CsvParser_getFields(row)), room * sizeof(char *));
    return fields_of(row);
}

// ------------------------------------------------------------ the table

class ViewTable : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

// The harness's trace checks each view row's shape and lengths, and goes on
// to a second NULL: the same error on a later call.
TEST_P(ViewTable, GivesTheRowsThenTheSameErrorOnEveryLaterCall) {
    const ReaderCase &c = reader_cases()[std::get<0>(GetParam())];
    diff::Options options;
    options.delimiter = c.delimiter.c_str();
    const diff::Source &source = view_sources()[std::get<1>(GetParam())];
    diff::SourcedParser parser(source, c.input, options, false);
    ASSERT_NE(parser.get(), nullptr);
    const diff::Trace t = diff::trace(parser.get(), diff::library_view(), options, 100000);
    EXPECT_EQ(diff::rows_of(t), c.rows);
    EXPECT_EQ(diff::final_error(t), c.finalError);
    for (const diff::Call &call : t.calls) {
        EXPECT_EQ(call.shape, "");
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CsvParser_getRowView(parser.get()), nullptr);
        EXPECT_EQ(error_of(parser.get()), c.finalError);
    }
}

INSTANTIATE_TEST_SUITE_P(AllSources, ViewTable,
                         testing::Combine(testing::Range<size_t>(0, reader_cases().size()),
                                          testing::Range<size_t>(0, view_sources().size())),
                         [](const auto &info) {
                             return std::string(reader_cases()[std::get<0>(info.param)].name) +
                                    "_" + view_source_name(std::get<1>(info.param));
                         });

// ------------------------------------------------ against the owned rows

// The view and CsvParser_getRow over the same input: the same rows, error
// texts, positions and header after every call.
void compare_on(const std::string &input, const char *delimiter, int hasHeader, size_t bufferSize) {
    diff::Options options = with_header(hasHeader);
    options.delimiter = delimiter;
    ASSERT_EQ(
        diff::first_difference(input, options, {diff::library_view()},
                               {diff::string_source(), diff::memory_stream_source(bufferSize)},
                               diff::library_rows()),
        "");
}

TEST(ViewAgainstOwnedRows, EveryShortInputOverTheSpecialBytes) {
    csvtest::for_each_short_input("a,\"\r\n", 5, [](const std::string &input, size_t n) {
        compare_on(input, ",", static_cast<int>(n % 2), 1 + n % 3);
        return !HasFatalFailure();
    });
}

TEST(ViewAgainstOwnedRows, RandomLongInputsWithEveryStreamBuffer) {
    std::mt19937 random(20261223);
    const std::vector<RandomFlavour> &flavours = random_flavours();
    const size_t bufferSizes[] = {0, 1, 7, 16, 63, 64, 65, 4096};
    for (int round = 0; round < 240; ++round) {
        const RandomFlavour &flavour = flavours[round % flavours.size()];
        std::string input = random_input(random, flavour.specials, 50 + round * 9);
        compare_on(input, flavour.delimiter, round % 3 == 0, bufferSizes[round % 8]);
        if (HasFatalFailure()) {
            return;
        }
    }
}

// ------------------------------------------------------------- mixing

TEST(ViewMixing, EveryReadingCallInTurnGivesTheRowsInOrder) {
    std::string input;
    Rows expected;
    for (int i = 0; i < 40; ++i) {
        // Rows long and short, so that a view row and an owned row differ in
        // what they need.
        Row row{std::to_string(i), std::string(static_cast<size_t>(i * 37), 'v'), "\"q\""};
        input += row[0] + "," + row[1] + ",\"\"\"q\"\"\"\r\n";
        expected.push_back(row);
    }
    for (size_t s = 0; s < 2; ++s) {
        const diff::Source &source = view_sources()[s];
        diff::SourcedParser sourced(source, input, with_header(0), false);
        CsvParser *parser = sourced.get();
        Rows got;
        while (got.size() < expected.size()) {
            // An owned row, a view, an owned row held across two views.
            CsvRow *row = CsvParser_getRow(parser);
            ASSERT_NE(row, nullptr);
            got.push_back(fields_of(row));
            release(row);
            const CsvRow *view = CsvParser_getRowView(parser);
            ASSERT_NE(view, nullptr);
            got.push_back(view_fields(view));
            CsvRow *held = _CsvParser_getRow(parser);
            for (int i = 0; i < 2 && held != nullptr; ++i) {
                view = CsvParser_getRowView(parser);
                if (view != nullptr) {
                    got.push_back(view_fields(view));
                }
            }
            ASSERT_NE(held, nullptr);
            got.insert(got.end() - 2, fields_of(held));
            release(held);
        }
        EXPECT_EQ(got, expected) << source.name;
        EXPECT_EQ(CsvParser_getRowView(parser), nullptr);
        EXPECT_EQ(error_of(parser), "Reached EOF");
        EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    }
}

TEST(ViewMixing, TheSameRecordAndBuffersServeEveryRow) {
    CsvParser *parser = CsvParser_new_from_string("a,b\nc,d\ne,f\n", ",", 0);
    const CsvRow *first = CsvParser_getRowView(parser);
    char **fields = CsvParser_getFields(first);
    const char *bytes = fields[0];
    const CsvRow *second = CsvParser_getRowView(parser);
    EXPECT_EQ(second, first);
    EXPECT_EQ(CsvParser_getFields(second), fields);
    EXPECT_EQ(fields[0], bytes);
    EXPECT_EQ(view_fields(second), (Row{"c", "d"}));
    CsvParser_destroy(parser);
}

// ------------------------------------------------------------- headers

TEST(ViewHeader, TheHeaderIsReadFirstAsAnOwnedRow) {
    const std::string input = "h1,h2\nv1,v2\nw1,w2\n";
    for (const diff::Source &source : view_sources()) {
        diff::SourcedParser sourced(source, input, with_header(1), false);
        CsvParser *parser = sourced.get();
        EXPECT_EQ(view_fields(CsvParser_getRowView(parser)), (Row{"v1", "v2"}));
        CsvRow *header = CsvParser_getHeader(parser);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(fields_of(header), (Row{"h1", "h2"}));
        // The header is apart from the view's storage: a later view keeps it.
        EXPECT_EQ(view_fields(CsvParser_getRowView(parser)), (Row{"w1", "w2"}));
        EXPECT_EQ(fields_of(CsvParser_getHeader(parser)), (Row{"h1", "h2"}));
        EXPECT_EQ(CsvParser_getRowView(parser), nullptr);
        EXPECT_EQ(error_of(parser), "Reached EOF");
    } // the parser's end releases the header row
}

TEST(ViewHeader, AFailedHeaderReadIsTriedAgain) {
    TempFile file("");
    const std::string path = file.dir() + "/later.csv";
    CsvParser *parser = CsvParser_new(path.c_str(), ",", 1);
    EXPECT_EQ(CsvParser_getRowView(parser), nullptr);
    EXPECT_EQ(error_of(parser).rfind("Error opening CSV file for reading: " + path, 0), 0u);
    EXPECT_EQ(parser->headerRow, nullptr);
    TempFile later("h\nv\n");
    ASSERT_EQ(rename(later.path().c_str(), path.c_str()), 0);
    EXPECT_EQ(view_fields(CsvParser_getRowView(parser)), (Row{"v"}));
    EXPECT_EQ(fields_of(CsvParser_getHeader(parser)), (Row{"h"}));
    CsvParser_destroy(parser);
}

TEST(ViewLengths, OnlyForTheRowTheViewLastGave) {
    CsvParser *parser = CsvParser_new_from_string("ab,c\nd,\"e\"\"\"\nxyz\n", ",", 1);
    EXPECT_EQ(CsvParser_getRowViewLengths(nullptr), nullptr);
    EXPECT_EQ(CsvParser_getRowViewLengths(parser), nullptr) << "before any read";
    const CsvRow *row = CsvParser_getRowView(parser); // after the header "ab", "c"
    ASSERT_NE(row, nullptr);
    const size_t *lengths = CsvParser_getRowViewLengths(parser);
    ASSERT_NE(lengths, nullptr);
    EXPECT_EQ(lengths[0], 1u);
    EXPECT_EQ(lengths[1], 2u); // e"
    release(CsvParser_getRow(parser));
    EXPECT_EQ(CsvParser_getRowViewLengths(parser), nullptr) << "after an owning read";
    EXPECT_EQ(CsvParser_getRowView(parser), nullptr); // Reached EOF
    EXPECT_EQ(CsvParser_getRowViewLengths(parser), nullptr) << "after the end";
    CsvParser_destroy(parser);
}

TEST(ViewErrors, NullParserAndRejectedSources) {
    EXPECT_EQ(CsvParser_getRowView(nullptr), nullptr);
    struct Check {
        CsvParser *parser;
        const char *error;
    } checks[] = {
        {CsvParser_new(nullptr, ",", 1), "Supplied CSV file path is NULL"},
        {CsvParser_new_from_string(nullptr, ",", 0), "Supplied CSV string is NULL"},
        {CsvParser_new_from_string("a", "\"", 1), "Supplied delimiter is not supported"},
    };
    for (const Check &check : checks) {
        EXPECT_EQ(CsvParser_getRowView(check.parser), nullptr);
        EXPECT_EQ(error_of(check.parser), check.error);
        CsvParser_destroy(check.parser);
    }
}

// ------------------------------------------------------------- growth

std::string numbered_row(int fields, bool quoted) {
    std::string row;
    for (int i = 0; i < fields; ++i) {
        // Appended piece by piece: gcc 12 at -O3 warns (-Wrestrict) on
        // "literal" + std::string.
        row.append(i > 0 ? "," : "").append(quoted ? "\"" : "");
        row.append(std::to_string(i)).append(quoted ? "\"" : "");
    }
    return row;
}

TEST(ViewGrowth, FieldArrayPastSixtyFourAndOnToTenThousandFields) {
    const int counts[] = {63, 64, 65, 128, 129, 10000, 3};
    std::string input;
    for (int count : counts) {
        input += numbered_row(count, count % 2 == 1) + "\n";
    }
    for (const diff::Source &source : view_sources()) {
        diff::SourcedParser sourced(source, input, with_header(0), false);
        CsvParser *parser = sourced.get();
        for (int count : counts) {
            const CsvRow *row = CsvParser_getRowView(parser);
            ASSERT_NE(row, nullptr);
            Row fields = view_fields(row);
            ASSERT_EQ(fields.size(), static_cast<size_t>(count)) << source.name;
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(fields[static_cast<size_t>(i)], std::to_string(i));
            }
        }
    }
}

TEST(ViewGrowth, HugeFieldsComeBackWholeAndEarlierFieldsMoveAlong) {
    const std::string plain(3 << 20, 'p');
    std::string quoted;
    for (int i = 0; i < 100000; ++i) {
        quoted += "ab\"\"c\r,\n" + std::to_string(i);
    }
    std::string quotedText; // what the reader makes of it: pairs halved, CRs dropped
    for (int i = 0; i < 100000; ++i) {
        quotedText += "ab\"c,\n" + std::to_string(i);
    }
    // Short fields before each huge one, so that the buffer moves under them.
    const std::string input = "a,b," + plain + ",z\nc,\"" + quoted + "\",y\nsmall\n";
    const Rows expected = {{"a", "b", plain, "z"}, {"c", quotedText, "y"}, {"small"}};
    const std::vector<diff::Source> sources = {diff::string_source(), diff::file_source(),
                                               diff::memory_stream_source(4096)};
    for (const diff::Source &source : sources) {
        const diff::Trace t = diff::trace(source, input, diff::library_view(), with_header(0));
        EXPECT_EQ(diff::rows_of(t), expected) << source.name;
        EXPECT_EQ(diff::final_error(t), "Reached EOF");
        for (const diff::Call &call : t.calls) {
            EXPECT_EQ(call.shape, "") << source.name;
        }
    }
}

TEST(ViewGrowth, BuffersGrownByAHugeRowShrinkAfterASmallOne) {
    const std::string wide = numbered_row(100000, false);
    const std::string input = std::string(2 << 20, 'h') + "\n" + wide + "\nsmall\nagain\n";
    CsvParser *parser = CsvParser_new_from_string(input.c_str(), ",", 0);
    const csv::RowView &view = csv::block_of(parser).view;
    ASSERT_NE(CsvParser_getRowView(parser), nullptr);
    EXPECT_GT(view.bytes_size, csv::kShrinkBytesAbove);
    ASSERT_EQ(CsvParser_getNumFields(CsvParser_getRowView(parser)), 100000);
    EXPECT_GT(view.field_room, csv::kShrinkFieldsAbove);
    EXPECT_EQ(view_fields(CsvParser_getRowView(parser)), (Row{"small"}));
    // Shrunk at the read after the small row, which still fitted the big ones.
    EXPECT_EQ(view_fields(CsvParser_getRowView(parser)), (Row{"again"}));
    EXPECT_LE(view.bytes_size, csv::kShrinkBytesTo);
    EXPECT_LE(view.field_room, csv::kShrinkFieldsTo);
    EXPECT_EQ(CsvParser_getRowView(parser), nullptr);
    CsvParser_destroy(parser);
}

// Each buffer a huge row grew alone (the bytes of one long field; the field
// array of many short ones) is cut back after two small rows, whichever
// reader grew it: in a text, the block reader takes the whole first row; in
// a file, it goes past the stream's window, and the general reader takes it.
TEST(ViewGrowth, EachBufferAHugeRowGrewAloneShrinks) {
    const struct {
        const char *name;
        std::string row;
    } cases[] = {
        {"one long field", std::string(2 << 20, 'h')},
        {"many short fields", numbered_row(100000, false)},
    };
    TempDir dir;
    for (const auto &c : cases) {
        const std::string input = c.row + "\nsmall\nagain\n";
        const std::string path = dir.file("huge.csv");
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(input.data(), 1, input.size(), f), input.size());
        fclose(f);
        for (const bool from_string : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (from_string ? ", text" : ", file"));
            CsvParser *parser = from_string ? CsvParser_new_from_string(input.c_str(), ",", 0)
                                            : CsvParser_new(path.c_str(), ",", 0);
            const csv::RowView &view = csv::block_of(parser).view;
            ASSERT_NE(CsvParser_getRowView(parser), nullptr);
            ASSERT_NE(CsvParser_getRowViewLengths(parser), nullptr);
            const bool bytes_grew = view.bytes_size > csv::kShrinkBytesAbove;
            const bool fields_grew = view.field_room > csv::kShrinkFieldsAbove;
            const bool lengths_grew = view.length_room > csv::kShrinkFieldsAbove;
            EXPECT_TRUE(bytes_grew || fields_grew);
            EXPECT_EQ(view_fields(CsvParser_getRowView(parser)), (Row{"small"}));
            EXPECT_EQ(view_fields(CsvParser_getRowView(parser)), (Row{"again"}));
            if (bytes_grew) {
                EXPECT_LE(view.bytes_size, csv::kShrinkBytesTo);
            }
            if (fields_grew) {
                EXPECT_LE(view.field_room, csv::kShrinkFieldsTo);
            }
            if (lengths_grew) {
                EXPECT_LE(view.length_room, csv::kShrinkFieldsTo);
            }
            EXPECT_EQ(CsvParser_getRowView(parser), nullptr);
            CsvParser_destroy(parser);
        }
    }
}

// The same when the huge row's lengths were filled as it was read (a first
// row of many short fields): the lengths' array shrinks as well.
TEST(ViewGrowth, TheLengthsOfAHugeRowShrinkAfterASmallOne) {
    const std::string input = numbered_row(100000, false) + "\nsmall\nagain\n";
    CsvParser *parser = CsvParser_new_from_string(input.c_str(), ",", 0);
    const csv::RowView &view = csv::block_of(parser).view;
    ASSERT_NE(CsvParser_getRowView(parser), nullptr);
    ASSERT_NE(CsvParser_getRowViewLengths(parser), nullptr);
    EXPECT_GE(view.length_room, size_t{100000});
    // Not asked for the small row's lengths: the next row's are filled as it
    // is read.
    EXPECT_EQ(view_fields(CsvParser_getRowView(parser)), (Row{"small"}));
    EXPECT_EQ(view_fields(CsvParser_getRowView(parser)), (Row{"again"}));
    ASSERT_NE(CsvParser_getRowViewLengths(parser), nullptr);
    EXPECT_LE(view.length_room, csv::kShrinkFieldsTo);
    EXPECT_LE(view.field_room, csv::kShrinkFieldsTo);
    CsvParser_destroy(parser);
}

} // namespace
