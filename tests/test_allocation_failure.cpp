// Allocation failure: every allocation a read makes is failed in turn, with
// the failing allocator counting live blocks so that a leak on any path shows.
#include "convenience_test_support.h"
#include "failing_allocator.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace csvtest::allocator;

using namespace csvtest;

// A failure that a later read recovers from: memory ran out, or the stream
// could not be opened for lack of it.
bool retryable(const std::string &error) {
    return error == "Out of memory" ||
           (error.rfind("Error opening CSV file for reading:", 0) == 0 &&
            error.find(strerror(ENOMEM)) != std::string::npos);
}

// How a sweep reads its parser.
enum class Reading {
    Rows,        // CsvParser_getRow until it ends
    RawRows,     // _CsvParser_getRow until it ends
    HeaderFirst, // CsvParser_getHeader, then CsvParser_getRow
    View         // CsvParser_getRowView until it ends
};

// Creates a parser, reads it to its end and destroys it. A read that fails
// for lack of memory is simply tried again: nothing of the input may be lost
// or read twice. With HeaderFirst the header's fields come first in
// outcome->rows. Leaves the outcome empty when the parser cannot be created.
void read_through(const std::function<CsvParser *()> &create, Reading reading, Outcome *outcome) {
    CsvParser *parser = tracked(create);
    if (parser == nullptr) {
        return;
    }
    if (reading == Reading::HeaderFirst) {
        for (int calls = 0; calls < 100; ++calls) {
            CsvRow *header = tracked([&] { return CsvParser_getHeader(parser); });
            if (header != nullptr) {
                outcome->rows.push_back(fields_of(header));
                break;
            }
            if (!retryable(error_of(parser))) {
                break;
            }
        }
    }
    for (int calls = 0; calls < 100; ++calls) {
        const CsvRow *row = tracked([&]() -> const CsvRow * {
            switch (reading) {
            case Reading::RawRows:
                return _CsvParser_getRow(parser);
            case Reading::View:
                return CsvParser_getRowView(parser);
            default:
                return CsvParser_getRow(parser);
            }
        });
        std::string error = error_of(parser);
        if (row == nullptr && !retryable(error)) {
            outcome->finalError = error;
            break;
        }
        if (row != nullptr) {
            outcome->rows.push_back(fields_of(row));
        }
        if (row != nullptr && reading == Reading::View) {
            // The lengths' array may fail to grow; the row stays, and the
            // next call, with memory back, gives them.
            const size_t *lengths = tracked([&] { return CsvParser_getRowViewLengths(parser); });
            if (lengths == nullptr) {
                lengths = tracked([&] { return CsvParser_getRowViewLengths(parser); });
            }
            EXPECT_NE(lengths, nullptr);
            for (int i = 0; lengths != nullptr && i < CsvParser_getNumFields(row); ++i) {
                EXPECT_EQ(lengths[i], strlen(CsvParser_getFields(row)[i]));
            }
        }
        if (reading != Reading::View) {
            tracked([&] { release(const_cast<CsvRow *>(row)); });
        }
    }
    tracked([&] { CsvParser_destroy(parser); });
}

// Every allocation of the whole run fails in turn; whatever fails, the rows
// and the final error are those of a run without failure.
void sweep(const char *what, const std::function<CsvParser *()> &create, Reading reading,
           const Rows &expected, const std::string &finalError = "Reached EOF") {
    Outcome outcome;
    sweep_allocations(
        what,
        [&] {
            outcome = Outcome{};
            read_through(create, reading, &outcome);
        },
        [&](const SweepRun &run) {
            if (run.failed() && outcome.finalError.empty() && outcome.rows.empty()) {
                return; // creation itself failed, and returned null
            }
            EXPECT_EQ(outcome.rows, expected);
            EXPECT_EQ(outcome.finalError, finalError);
        });
}

const char kText[] = "h1,h2\n\"a,\"\"b\",c\r\n" // quoted field and CRLF
                     "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,"
                     "26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,"
                     "49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65\n"
                     "\"a long field, longer than the first scratch buffer of sixty-four "
                     "bytes\"";

Rows expected_rows() {
    Row wide;
    for (int i = 0; i <= 65; ++i) {
        wide.push_back(std::to_string(i));
    }
    return {{"a,\"b", "c"},
            wide,
            {"a long field, longer than the first scratch buffer of sixty-four bytes"}};
}

Rows with_header(Rows rows) {
    rows.insert(rows.begin(), Row{"h1", "h2"});
    return rows;
}

// A field past the size from which the reader hands its scratch buffer over.
const std::string kHugeField(70000, 'x');
const std::string kHugeText = "a,\"" + kHugeField + "\"\nb";

struct SweepCase {
    const char *name;
    bool fileMode;
    std::string input;
    std::string delimiter;
    int hasHeader;
    Reading reading;
    Rows rows;
    std::string finalError;
};

std::vector<SweepCase> sweep_cases() {
    return {
        {"string rows", false, kText, ",", 1, Reading::Rows, expected_rows(), "Reached EOF"},
        {"file rows", true, kText, ",", 1, Reading::Rows, expected_rows(), "Reached EOF"},
        {"string raw rows", false, kText, ",", 0, Reading::RawRows, with_header(expected_rows()),
         "Reached EOF"},
        {"file raw rows", true, kText, ",", 0, Reading::RawRows, with_header(expected_rows()),
         "Reached EOF"},
        {"string header first", false, kText, ",", 1, Reading::HeaderFirst,
         with_header(expected_rows()), "Reached EOF"},
        {"file header first", true, kText, ",", 1, Reading::HeaderFirst,
         with_header(expected_rows()), "Reached EOF"},
        {"string huge field",
         false,
         kHugeText,
         ",",
         0,
         Reading::Rows,
         {{"a", kHugeField}, {"b"}},
         "Reached EOF"},
        {"file huge field",
         true,
         kHugeText,
         ",",
         0,
         Reading::Rows,
         {{"a", kHugeField}, {"b"}},
         "Reached EOF"},
        {"string view", false, kText, ",", 1, Reading::View, expected_rows(), "Reached EOF"},
        {"file view", true, kText, ",", 1, Reading::View, expected_rows(), "Reached EOF"},
        {"string view huge field",
         false,
         kHugeText,
         ",",
         0,
         Reading::View,
         {{"a", kHugeField}, {"b"}},
         "Reached EOF"},
        {"file view huge field",
         true,
         kHugeText,
         ",",
         0,
         Reading::View,
         {{"a", kHugeField}, {"b"}},
         "Reached EOF"},
        {"string rejected delimiter",
         false,
         "a,b",
         "\"",
         0,
         Reading::Rows,
         {},
         "Supplied delimiter is not supported"},
        {"file rejected delimiter",
         true,
         "a,b",
         "\r",
         0,
         Reading::Rows,
         {},
         "Supplied delimiter is not supported"},
        {"no header to supply",
         false,
         "a,b",
         ",",
         0,
         Reading::HeaderFirst,
         {{"a", "b"}},
         "Reached EOF"},
        {"empty text", false, "", ",", 1, Reading::Rows, {}, "Reached EOF"},
    };
}

TEST(AllocationFailure, EveryAllocationOfEveryReadingPath) {
    for (const SweepCase &c : sweep_cases()) {
        TempFile file(c.input);
        std::string path = file.path();
        auto create = [&] {
            return c.fileMode ? CsvParser_new(path.c_str(), c.delimiter.c_str(), c.hasHeader)
                              : CsvParser_new_from_string(c.input.c_str(), c.delimiter.c_str(),
                                                          c.hasHeader);
        };
        sweep(c.name, create, c.reading, c.rows, c.finalError);
        if (HasFailure()) {
            return;
        }
    }
}

// Once its buffers have grown to the widest and longest row, the view reads
// every later row without an allocation: each one would fail here. (The end
// of the input is not a row: its error text is a copy.)
TEST(AllocationFailure, ViewAllocatesNothingOnceGrown) {
    // Built with appends: gcc 12 at -O3 warns (-Wrestrict) on "literal" + std::string.
    std::string text = "\"";
    text.append(5000, 'w').append("\"\"").append(200, 'x').append("\"");
    for (int i = 0; i < 300; ++i) {
        text.append(",").append(std::to_string(i));
    }
    text += "\n";
    for (int row = 0; row < 2000; ++row) {
        text += std::to_string(row) + ",\"q\"\"" + std::to_string(row) + "\",plain,,\"\"\r\n";
    }
    TempFile file(text);
    for (bool fileMode : {false, true}) {
        CsvParser *parser = fileMode ? CsvParser_new(file.path().c_str(), ",", 0)
                                     : CsvParser_new_from_string(text.c_str(), ",", 0);
        ASSERT_EQ(CsvParser_getNumFields(CsvParser_getRowView(parser)), 301);
        ASSERT_NE(CsvParser_getRowViewLengths(parser), nullptr);
        allocations = 0;
        failCountdown = 0;
        for (int row = 0; row < 2000; ++row) {
            const std::string second = "q\"" + std::to_string(row);
            const CsvRow *view = tracked([&] { return CsvParser_getRowView(parser); });
            ASSERT_EQ(CsvParser_getNumFields(view), 5);
            EXPECT_EQ(CsvParser_getFields(view)[1], second);
            const size_t *lengths = tracked([&] { return CsvParser_getRowViewLengths(parser); });
            ASSERT_NE(lengths, nullptr);
            EXPECT_EQ(lengths[1], second.size());
        }
        failCountdown = -1;
        EXPECT_EQ(allocations, 0) << (fileMode ? "file" : "string");
        EXPECT_EQ(CsvParser_getRowView(parser), nullptr);
        EXPECT_EQ(error_of(parser), "Reached EOF");
        CsvParser_destroy(parser);
    }
}

TEST(AllocationFailure, NullSourcesReportWithoutCopying) {
    sweep(
        "null path", [] { return CsvParser_new(nullptr, ",", 0); }, Reading::Rows, {},
        "Supplied CSV file path is NULL");
    sweep(
        "null text", [] { return CsvParser_new_from_string(nullptr, ",", 0); }, Reading::Rows, {},
        "Supplied CSV string is NULL");
}

TEST(AllocationFailure, OpenFailureTextNeedsMemoryToo) {
    TempFile file("");
    std::string path = file.dir() + "/missing.csv";
    sweep(
        "missing file", [&] { return CsvParser_new(path.c_str(), ",", 0); }, Reading::Rows, {},
        "Error opening CSV file for reading: " + path + " : " + errno_text(ENOENT));
}

TEST(AllocationFailure, ErrorTextFallsBackToOutOfMemory) {
    CsvParser *parser = CsvParser_new_from_string("", ",", 0);
    failCountdown = 0;
    tracked([&] {
        _CsvParser_setErrorMessage(parser, "a text that cannot be copied");
        return 0;
    });
    failCountdown = -1;
    EXPECT_STREQ(CsvParser_getErrorMessage(parser), "Out of memory");
    _CsvParser_setErrorMessage(parser, "later");
    EXPECT_STREQ(CsvParser_getErrorMessage(parser), "later");
    CsvParser_destroy(parser);
}

TEST(AllocationFailure, ReplaceReturnsNullAndKeepsNothing) {
    const char *texts[][4] = {{"a\nb\n", "\n", "\\\\n\\\\", "a\\\\n\\\\b\\\\n\\\\"},
                              {"ab", "b", "c", "ac"},
                              {"", "x", "y", ""},
                              {"abc", "", "z", "abc"}};
    for (const auto &t : texts) {
        char *result = nullptr;
        sweep_allocations(
            std::string("replace(\"") + t[3] + "\")",
            [&] {
                result = tracked([&] { return replace(t[0], t[1], t[2]); });
                if (result == nullptr) {
                    return;
                }
                // Judged here, while the result still lives; freed under tracking.
                EXPECT_STREQ(result, t[3]);
                tracked([&] { free(result); });
            },
            [&](const SweepRun &run) { EXPECT_EQ(result == nullptr, run.failed()) << t[0]; });
    }
}

TEST(AllocationFailure, AccessorsAndReleaseAllocateNothing) {
    CsvParser *parser = CsvParser_new_from_string("a,b", ",", 0);
    CsvRow *row = CsvParser_getRow(parser);
    ASSERT_NE(row, nullptr);
    allocations = 0;
    failCountdown = 0; // any allocation would fail, and be counted
    tracked([&] {
        EXPECT_EQ(CsvParser_getNumFields(row), 2);
        EXPECT_NE(CsvParser_getFields(row), nullptr);
        EXPECT_EQ(CsvParser_getErrorMessage(parser), nullptr);
        EXPECT_EQ(_CsvParser_delimiterIsAccepted(";"), 1);
        _CsvParser_setErrorMessage(parser, nullptr);
        char **fields = CsvParser_getFields(row);
        CsvParser_destroy_row(row);
        free(fields);
        CsvParser_destroy(parser);
        return 0;
    });
    failCountdown = -1;
    EXPECT_EQ(allocations, 0);
}

// One call per row releases all of it: no block stays live, also for a row
// whose field array grew; blocks handed out go back through CsvParser_free.
TEST(AllocationFailure, FreeRowAndFreeReleaseEverything) {
    liveBlocks = allocations = 0;
    tracked([&] {
        CsvParser *parser = CsvParser_new_from_string(kText, ",", 1);
        while (CsvRow *row = CsvParser_getRow(parser)) {
            CsvParser_free_row(row);
        }
        CsvParser_free(replace("a\nb", "\n", "--"));
        CsvRow *row = CsvParser_getRow(parser);
        CsvParser_free_row(row); // NULL: the input is read
        CsvParser_destroy(parser);
        return 0;
    });
    EXPECT_GT(allocations, 0);
    EXPECT_EQ(liveBlocks, 0);
}

// ------------------------------------------------ positions and options

// What one read gave, as the host sees it once a failure for lack of memory
// has been retried: the row or the error, and the two positions.
std::string outcome_of(CsvParser *parser, CsvRow *row) {
    std::string out = row != nullptr ? testing::PrintToString(fields_of(row)) : error_of(parser);
    CsvPosition position = {-1, -1, -1};
    for (int has : {CsvParser_getRowPosition(parser, &position),
                    CsvParser_getOpenQuotePosition(parser, &position)}) {
        out += " | " + std::to_string(has) + ":" + std::to_string(position.byte) + "," +
               std::to_string(position.line) + "," + std::to_string(position.row);
        position = {-1, -1, -1};
    }
    return out;
}

// Reads to the end with CsvParser_getRow, retrying each read that ran out of
// memory, and notes every other outcome. Empty when the parser cannot be had.
std::vector<std::string> read_outcomes(const std::function<CsvParser *()> &create,
                                       unsigned options) {
    std::vector<std::string> outcomes;
    CsvParser *parser = tracked(create);
    if (parser == nullptr) {
        return outcomes;
    }
    EXPECT_EQ(CsvParser_setOptions(parser, options), 0);
    for (int calls = 0; calls < 200; ++calls) {
        CsvRow *row = tracked([&] { return CsvParser_getRow(parser); });
        if (row == nullptr && retryable(error_of(parser))) {
            continue;
        }
        outcomes.push_back(outcome_of(parser, row));
        tracked([&] { release(row); });
        if (row == nullptr && error_of(parser) == "Reached EOF") {
            break;
        }
    }
    tracked([&] { CsvParser_destroy(parser); });
    return outcomes;
}

// Retries after running out of memory, anywhere (a row, a field, the stream,
// the text of a strict refusal), give the rows, refusals and positions of a
// run without failure: nothing is lost, counted twice or moved.
TEST(AllocationFailure, PositionsAndOptionsSurviveEveryRetry) {
    const std::string refusals =
        "\xEF\xBB\xBFh1,h2\r\n\"a\nb\",c\nshort\n" + kHugeText + "\nx,\"y\n\"\"z";
    struct Case {
        const char *name;
        std::string input;
        unsigned options;
        size_t outcomes;
    } cases[] = {
        {"no option", refusals, 0, 6},
        {"field count", refusals, CSV_SKIP_BOM | CSV_STRICT_FIELD_COUNT, 6},
        {"all three", refusals, CSV_SKIP_BOM | CSV_STRICT_QUOTES | CSV_STRICT_FIELD_COUNT, 6},
    };
    for (const Case &c : cases) {
        for (bool fileMode : {false, true}) {
            TempFile file(c.input);
            auto create = [&] {
                return fileMode ? CsvParser_new(file.path().c_str(), ",", 1)
                                : CsvParser_new_from_string(c.input.c_str(), ",", 1);
            };
            const std::string what = std::string(c.name) + (fileMode ? " file" : " string");
            const std::vector<std::string> clean = read_outcomes(create, c.options);
            ASSERT_EQ(clean.size(), c.outcomes) << what << testing::PrintToString(clean);
            std::vector<std::string> outcomes;
            sweep_allocations(
                what, [&] { outcomes = read_outcomes(create, c.options); },
                [&](const SweepRun &run) {
                    if (run.failed() && outcomes.empty()) {
                        return; // creation itself failed
                    }
                    EXPECT_EQ(outcomes, clean);
                });
            if (HasFailure()) {
                return;
            }
        }
    }
}

// ------------------------------------------------------- the entry points

// Fails each allocation of `call` in turn; `judge` gets the status and
// whether this run had a failure, and must accept it.
void sweep_call(const char *what, const std::function<int()> &call,
                const std::function<void(int status, bool failing)> &judge) {
    int status = 0;
    sweep_allocations(
        what, [&] { status = tracked(call); },
        [&](const SweepRun &run) { judge(status, run.failed()); });
}

// Inputs that take the reader past its first buffers: a field that is handed
// over rather than copied, holding line feeds to escape, and a row that
// grows its field array.
const std::string kLongField = std::string(40000, 'y') + "\n" + std::string(40000, 'z');
const std::string kLongText = "a,\"" + kLongField + "\",c\n" + kText;

std::string escaped(const std::string &field) {
    std::string out;
    for (char c : field) {
        out += c == '\n' ? std::string("\\\\n\\\\") : std::string(1, c);
    }
    return out;
}

std::string lines_of(const Rows &rows, bool separated) {
    std::string out;
    for (const Row &row : rows) {
        for (const std::string &field : row) {
            out += escaped(field) + "\n";
        }
        if (separated) {
            out += "$%&*!\n";
        }
    }
    return out;
}

TEST(AllocationFailure, EntryPointsGiveTheAnswerOrAFailureStatus) {
    int count = -1;
    sweep_call(
        "CSVFieldCount", [&] { return CSVFieldCount(&count, kLongText.c_str(), ","); },
        [&](int status, bool failing) {
            EXPECT_TRUE(status == 0 || (failing && status == 3)) << status;
            EXPECT_EQ(count, status == 0 ? 3 : 0);
        });

    std::vector<char> output(kLongField.size() * 5 + 16);
    const std::string want = escaped(kLongField);
    sweep_call(
        "parseCSV",
        [&] {
            strcpy(output.data(), "untouched");
            return parseCSV(output.data(), kLongText.c_str(), ",", 2);
        },
        [&](int status, bool failing) {
            EXPECT_TRUE(status == 0 || (failing && status == 3)) << status;
            EXPECT_EQ(std::string(output.data()), status == 0 ? want : "untouched");
        });
    sweep_call(
        "parseCSV past the row", [&] { return parseCSV(output.data(), "a,b", ",", 3); },
        [&](int status, bool failing) { EXPECT_TRUE(status == 2 || (failing && status == 3)); });

    TempFile in(kLongText);
    TempFile outFile("", "out.txt");
    const std::string out = outFile.path();
    StatusBuffer message;
    const Rows firstRow = {{"a", kLongField, "c"}};
    sweep_call(
        "parseCSVToFile",
        [&] { return parseCSVToFile(out.c_str(), kLongText.c_str(), ",", message.get()); },
        [&](int status, bool failing) {
            EXPECT_TRUE(message.guardsIntact());
            if (status == 0) {
                EXPECT_EQ(message.text(), "Success!");
                EXPECT_EQ(outFile.read(), lines_of(firstRow, false));
            } else {
                EXPECT_TRUE(failing && (status == 1 || status == 3))
                    << status << " " << message.text();
                EXPECT_NE(message.text(), "Success!");
            }
        });

    Rows all = {{"a", kLongField, "c"}, {"h1", "h2"}};
    for (const Row &row : expected_rows()) {
        all.push_back(row);
    }
    sweep_call(
        "parseCSVFileToFile",
        [&] { return parseCSVFileToFile(out.c_str(), in.path().c_str(), ",", message.get()); },
        [&](int status, bool failing) {
            EXPECT_TRUE(message.guardsIntact());
            if (status == 0) {
                EXPECT_EQ(message.text(), "Success!");
                EXPECT_EQ(outFile.read(), lines_of(all, true));
            } else {
                EXPECT_TRUE(failing && (status == 1 || status == 3))
                    << status << " " << message.text();
                EXPECT_NE(message.text(), "Success!");
            }
        });
}

} // namespace
