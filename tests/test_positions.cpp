// Where each row began and where an open quote was: byte offsets that count
// every byte (CR included), lines that end at every line feed (inside quotes
// too), rows that count the header, across stream refills and huge fields.
#include "read_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

using namespace csvtest;

namespace {

// A quoted field of `size` bytes with a line feed after every 1000th byte,
// so that the lines are counted inside one long run.
// Built at the start of every test process (ctest runs each case in its own),
// so filled at once rather than byte by byte.
std::string long_quoted_field(size_t size) {
    std::string field(size, 'q');
    for (size_t i = 999; i < size; i += 1000) {
        field[i] = '\n';
    }
    return field;
}

const std::string kHuge = long_quoted_field(150000);

const std::vector<StepsCase> &position_cases() {
    static const std::vector<StepsCase> cases = {
        {"LineFeedRows",
         "a,b\nc\n",
         0,
         0,
         {returns({"a", "b"}, {0, 1, 1}), returns({"c"}, {4, 2, 2}), end_at({6, 3, 3})}},
        {"CrLfCountsBothBytesOneLine",
         "a\r\nb\r\n",
         0,
         0,
         {returns({"a"}, {0, 1, 1}), returns({"b"}, {3, 2, 2}), end_at({6, 3, 3})}},
        {"CarriageReturnAloneEndsNoLine",
         "\r\ra\rb\nc",
         0,
         0,
         {returns({"ab"}, {0, 1, 1}), returns({"c"}, {6, 2, 2}), end_at({7, 2, 3})}},
        {"LineFeedsInsideQuotesCount",
         "\"a\nb\nc\",d\ne\n",
         0,
         0,
         {returns({"a\nb\nc", "d"}, {0, 1, 1}), returns({"e"}, {10, 4, 2}), end_at({12, 5, 3})}},
        {"EmptyRows",
         "\n\n",
         0,
         0,
         {returns({""}, {0, 1, 1}), returns({""}, {1, 2, 2}), end_at({2, 3, 3})}},
        {"EmptyInput", "", 0, 0, {end_at({0, 1, 1}), end_at({0, 1, 1})}},
        {"HeaderIsRowOne",
         "h\nv1\nv2",
         0,
         1,
         {returns({"v1"}, {2, 2, 2}), returns({"v2"}, {5, 3, 3}), end_at({7, 3, 4})},
         Row{"h"}},
        {"ByteOrderMarkWithoutOptionIsData",
         "\xEF\xBB\xBF"
         "a,b\nc",
         0,
         0,
         {returns({"\xEF\xBB\xBF"
                   "a",
                   "b"},
                  {0, 1, 1}),
          returns({"c"}, {7, 2, 2})}},
        {"HugeQuotedFieldWithLineFeeds",
         "\"" + kHuge + "\",x\r\nz",
         0,
         0,
         {returns({kHuge, "x"}, {0, 1, 1}),
          returns({"z"}, {static_cast<long long>(kHuge.size()) + 6, 152, 2}),
          end_at({static_cast<long long>(kHuge.size()) + 7, 152, 3})}},
        {"QuotedFieldOfLineFeedsOnly",
         "\"" + std::string(70000, '\n') + "\",x\nz",
         0,
         0,
         {returns({std::string(70000, '\n'), "x"}, {0, 1, 1}), returns({"z"}, {70005, 70002, 2})}},
        {"HugeUnquotedFieldThenRow",
         std::string(100000, 'u') + "\nv",
         0,
         0,
         {returns({std::string(100000, 'u')}, {0, 1, 1}), returns({"v"}, {100001, 2, 2})}},
        // Open at the end: the quote that last opened a quoted section.
        {"UnterminatedField",
         "a\n\"b\nc",
         0,
         0,
         {returns({"a"}, {0, 1, 1}), returns({"b\nc"}, {2, 2, 2}, CsvPosition{2, 2, 2}),
          end_at({6, 3, 3})}},
        {"DoubledQuoteOpensInUnquotedField",
         "ab\"\"c",
         0,
         0,
         {returns({"ab\"c"}, {0, 1, 1}, CsvPosition{3, 1, 1})}},
        {"DoubledQuoteReopensAtTheEnd",
         "x,\"y\"\"",
         0,
         0,
         {returns({"x", "y"}, {0, 1, 1}, CsvPosition{5, 1, 1})}},
        {"QuotesAcrossCarriageReturnReopen",
         "\"a\"\r\"b",
         0,
         0,
         {returns({"a\"b"}, {0, 1, 1}, CsvPosition{4, 1, 1})}},
        {"OpenQuoteAsLastField",
         "a,\"",
         0,
         0,
         {returns({"a", ""}, {0, 1, 1}, CsvPosition{2, 1, 1})}},
        {"LoneQuoteIsNoRowButOpen", "\"", 0, 0, {end_at({1, 1, 1}, CsvPosition{0, 1, 1})}},
        {"ClosedQuotesAreNotOpen",
         "\"a\"\"b\",\"\"",
         0,
         0,
         {returns({"a\"b", ""}, {0, 1, 1}), end_at({9, 1, 2})}},
        {"OpenQuoteAfterQuotedLineFeeds",
         "h\n\"1\n2\",\"3\n4",
         0,
         1,
         {returns({"1\n2", "3\n4"}, {2, 2, 2}, CsvPosition{8, 3, 2})},
         Row{"h"}},
    };
    return cases;
}

class Positions : public testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(Positions, EachReadReportsWhereItsRowBegan) {
    run_steps(position_cases()[std::get<0>(GetParam())], sources()[std::get<1>(GetParam())]);
}

INSTANTIATE_TEST_SUITE_P(Cases, Positions,
                         testing::Combine(testing::Range<size_t>(0, position_cases().size()),
                                          testing::Range<size_t>(0, sources().size())),
                         [](const auto &info) { return steps_case_name(position_cases(), info); });

// A last read that takes bytes but makes no row (CRs, a lone opening quote)
// ends at the end of the input, as every later read does: the rows before
// it, then "Reached EOF" at the input's last byte + 1, its line and the next
// row's number, whether the input is a text or a file and however small the
// stream's buffer.
TEST(PositionsAtTheEnd, BytesThatMakeNoRowLeaveTheEndOfTheInput) {
    const std::vector<std::pair<std::string, int>> heads = {
        {"", 0}, {"a\n", 1}, {"a,b\r\n", 1}, {"\"x\ny\"\n", 1}, {"a\nb\n", 2}};
    const std::vector<std::string> tails = {"\r",   "\r\r",   "\"",       "\r\"",
                                            "\"\r", "\r\r\"", "\r\r\"\r", "\"\r\r"};
    for (const Source &source : sources()) {
        for (const auto &[head, rows] : heads) {
            for (const std::string &tail : tails) {
                const std::string input = head + tail;
                SCOPED_TRACE(std::string(source.name) + " " + testing::PrintToString(input));
                SourcedParser parser(source, input, 0);
                const ReaderApi &api = parser.api();
                for (int i = 0; i < rows; ++i) {
                    CsvRow *row = api.read(parser.get());
                    ASSERT_NE(row, nullptr);
                    release(row);
                }
                const auto lines = 1 + std::count(input.begin(), input.end(), '\n');
                const CsvPosition end = {static_cast<long long>(input.size()), lines, rows + 1};
                for (int again = 0; again < 2; ++again) {
                    EXPECT_EQ(api.read(parser.get()), nullptr);
                    EXPECT_EQ(error_of(parser.get()), "Reached EOF");
                    CsvPosition at = {-1, -1, -1};
                    ASSERT_EQ(api.row_position(parser.get(), &at), 1);
                    EXPECT_EQ(at, end) << "read " << rows + 1 + again;
                }
            }
        }
    }
}

// ------------------------------------------- after a read error, retried

// A stream over `bytes` whose read fails once, with EIO, when it reaches
// offset `failAt`; unbuffered, so that the failure falls on that byte. It can
// seek, or not.
struct FailingStream {
    std::string bytes;
    size_t failAt;
    bool seekable;
    size_t position = 0;
    bool failed = false;

    static ssize_t read(void *cookie, char *buffer, size_t size) {
        auto *self = static_cast<FailingStream *>(cookie);
        if (!self->failed && self->position + size > self->failAt) {
            self->failed = true;
            errno = EIO;
            return -1;
        }
        size_t n = std::min(size, self->bytes.size() - self->position);
        std::copy_n(self->bytes.data() + self->position, n, buffer);
        self->position += n;
        return static_cast<ssize_t>(n);
    }

    static int seek(void *cookie, off64_t *offset, int whence) {
        auto *self = static_cast<FailingStream *>(cookie);
        const off64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<off64_t>(self->position)
                                                  : static_cast<off64_t>(self->bytes.size());
        if (base + *offset < 0) {
            errno = EINVAL;
            return -1;
        }
        self->position = static_cast<size_t>(base + *offset);
        *offset = base + *offset;
        return 0;
    }

    FILE *open() {
        cookie_io_functions_t functions = {read, nullptr, seekable ? seek : nullptr, nullptr};
        FILE *stream = fopencookie(this, "r", functions);
        setvbuf(stream, nullptr, _IONBF, 0);
        return stream;
    }
};

// One read as the host sees it: the row or the error, and the positions.
struct ReadOutcome {
    std::string result;
    std::string rowStart;
    std::string openQuote;
    bool operator==(const ReadOutcome &) const = default;
};

void PrintTo(const ReadOutcome &read, std::ostream *os) {
    *os << read.result << " at " << read.rowStart << ", open quote " << read.openQuote;
}

bool read_error(const ReadOutcome &read) {
    return read.result.rfind("Error reading CSV file", 0) == 0;
}

// The reads of a parser until "Reached EOF" (or `limit` reads).
std::vector<ReadOutcome> trace_reads(CsvParser *parser, const ReaderApi &api, int limit = 30) {
    std::vector<ReadOutcome> trace;
    for (int calls = 0; calls < limit; ++calls) {
        CsvRow *row = api.read(parser);
        CsvPosition start = {-1, -1, -1}, open = {-1, -1, -1};
        const int hasStart = api.row_position(parser, &start);
        const int hasOpen = api.open_quote_position(parser, &open);
        trace.push_back({row != nullptr ? testing::PrintToString(fields_of(row)) : error_of(parser),
                         std::to_string(hasStart) + testing::PrintToString(start),
                         std::to_string(hasOpen) + testing::PrintToString(open)});
        if (row == nullptr && error_of(parser) == "Reached EOF") {
            break;
        }
        release(row);
    }
    return trace;
}

// A read error anywhere: where the stream can seek, the row is read again
// whole, and every row, refusal and position is that of a read without the
// error; where it cannot, the failing read says where its row began, and the
// failure stays.
TEST(PositionsAfterReadError, RetriedRowsKeepTheirPositions) {
    const std::string input = "\xEF\xBB\xBFh,i\n\"a\nb\",c\r\nd\ne,f\n\"g\n";
    for (unsigned options : {0u, CSV_SKIP_BOM | CSV_STRICT_QUOTES | CSV_STRICT_FIELD_COUNT}) {
        // Without a header, so that each read is one row (the header's retry
        // is in the allocation-failure sweep).
        CsvParser *reference = CsvParser_new_from_string(input.c_str(), ",", 0);
        ASSERT_EQ(reference_set_options(reference, options), 0);
        const std::vector<ReadOutcome> clean = trace_reads(reference, kReferenceApi);
        reference_destroy(reference);
        for (size_t failAt = 0; failAt <= input.size(); ++failAt) {
            for (const auto &[seekable, api] : {std::pair{true, &kLibraryApi},
                                                {false, &kLibraryApi},
                                                {true, &kLibraryViewApi},
                                                {false, &kLibraryViewApi}}) {
                SCOPED_TRACE("options " + std::to_string(options) + ", failing at byte " +
                             std::to_string(failAt) + (seekable ? ", seekable" : ", not seekable") +
                             (api == &kLibraryViewApi ? ", view" : ""));
                FailingStream bytes{input, failAt, seekable};
                CsvParser *parser = CsvParser_new("stream", ",", 0);
                parser->inputFile = bytes.open();
                ASSERT_EQ(CsvParser_setOptions(parser, options), 0);
                std::vector<ReadOutcome> reads = trace_reads(parser, *api);
                CsvParser_destroy(parser);
                const auto failure = std::find_if(reads.begin(), reads.end(), read_error);
                ASSERT_NE(failure, reads.end()) << "the failure was not met";
                const size_t at = static_cast<size_t>(failure - reads.begin());
                ASSERT_LT(at, clean.size());
                if (seekable) {
                    reads.erase(failure); // the retry is the next read
                    EXPECT_EQ(reads, clean);
                } else {
                    EXPECT_EQ(std::vector<ReadOutcome>(reads.begin(), failure),
                              std::vector<ReadOutcome>(clean.begin(), clean.begin() + at));
                    // Within the byte-order mark the row began where the read did.
                    const bool inMark = (options & CSV_SKIP_BOM) != 0 && failAt < 3;
                    EXPECT_EQ(failure->rowStart,
                              inMark ? "1" + testing::PrintToString(CsvPosition{0, 1, 1})
                                     : clean[at].rowStart);
                    EXPECT_TRUE(std::all_of(failure, reads.end(), read_error));
                }
            }
        }
    }
}

// ------------------------------------------- a large input, every row

// Rows of plain and quoted fields, short and long (line feeds, CR LF pairs
// and doubled quotes inside quotes), CR LF and LF row ends, and a quoted
// field open at the end: long enough that the line counts run over many
// scanner blocks and stream windows.
std::string mixed_rows_with_line_feeds(size_t rows) {
    std::mt19937 random(23);
    const std::vector<std::string> quotedBits = {"a", "bc", ",", "\n", "\"\"", "\r\n", " "};
    std::string input;
    for (size_t row = 0; row < rows; ++row) {
        const size_t fields = 1 + random() % 6;
        for (size_t f = 0; f < fields; ++f) {
            if (f > 0) {
                input += ',';
            }
            if (random() % 2 == 0) {
                input += std::string(random() % 12, static_cast<char>('k' + random() % 8));
                continue;
            }
            const size_t bits = random() % 50 == 0 ? 2000 + random() % 9000 : random() % 12;
            input += '"';
            for (size_t b = 0; b < bits; ++b) {
                input += quotedBits[random() % quotedBits.size()];
            }
            input += '"';
        }
        input += random() % 3 == 0 ? "\r\n" : "\n";
    }
    return input + "\"open\nat\nthe end";
}

// Every read's row (or refusal text, which names a line) and positions, in
// both modes and through stream buffers of many sizes, against the literal
// reference.
TEST(PositionsOverALargeInput, EveryReadAgreesWithTheReference) {
    const std::string input = mixed_rows_with_line_feeds(4000);
    const std::vector<Source> libraries = {
        {"String", true, differential::string_source()},
        {"File", true, differential::file_source()},
        {"Stream1", true, differential::memory_stream_source(1)},
        {"Stream100", true, differential::memory_stream_source(100)},
        {"Stream4096", true, differential::memory_stream_source(4096)},
        {"Stream65536", true, differential::memory_stream_source(65536)},
        {"StringView", true, differential::string_source(), true},
        {"FileView", true, differential::file_source(), true},
        {"Stream100View", true, differential::memory_stream_source(100), true},
        {"Stream4096View", true, differential::memory_stream_source(4096), true},
    };
    for (unsigned options : {0u, unsigned{CSV_STRICT_FIELD_COUNT}}) {
        SourcedParser reference({"ReferenceString", false, differential::string_source()}, input,
                                1);
        ASSERT_EQ(reference_set_options(reference.get(), options), 0);
        const std::vector<ReadOutcome> expected =
            trace_reads(reference.get(), kReferenceApi, 1000000);
        ASSERT_GT(expected.size(), 4000u);
        for (const Source &source : libraries) {
            SCOPED_TRACE(std::string(source.name) + ", options " + std::to_string(options));
            SourcedParser parser(source, input, 1);
            ASSERT_EQ(CsvParser_setOptions(parser.get(), options), 0);
            const std::vector<ReadOutcome> reads =
                trace_reads(parser.get(), api_of(source), 1000000);
            ASSERT_EQ(reads.size(), expected.size());
            for (size_t i = 0; i < reads.size(); ++i) {
                ASSERT_EQ(reads[i], expected[i]) << "read " << i;
            }
            // Asked for only now and then, the lines of many rows are
            // counted at once, and must come to the same.
            SourcedParser seldom(source, input, 1);
            ASSERT_EQ(CsvParser_setOptions(seldom.get(), options), 0);
            for (size_t i = 0; i < expected.size(); ++i) {
                CsvRow *row = api_of(source).read(seldom.get());
                if (i % 97 == 96 || row == nullptr) {
                    CsvPosition start = {-1, -1, -1};
                    const int hasStart = CsvParser_getRowPosition(seldom.get(), &start);
                    ASSERT_EQ(std::to_string(hasStart) + testing::PrintToString(start),
                              expected[i].rowStart)
                        << "read " << i;
                }
                release(row);
            }
        }
    }
}

} // namespace
