// Read errors in a split file. During the scan (its reads fail through
// pread_faults.h) the split fails with the read's text and leaks nothing; an
// interrupted read is no failure. In a part's parser (its stream is a faulty
// one, faulty_stream.h) the part reports the error for its rows exactly as a
// parser of the whole file does, and the other parts read as they do without
// a fault.
#include "faulty_stream.h"
#include "pread_faults.h"
#include "split_comparison.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace csvtest;
namespace faults = csvtest::pread_faults;
using csvtest::split::describe_read;

namespace {

constexpr size_t kBlock = size_t{64} * 1024; // the split's read block and faulty_stream's buffer

// A header, then rows of every shape a cut can fall in (quoted line feeds,
// doubled quotes, a quote after data, CR LF), a few that cross 64 KiB
// blocks, and a last row without a line feed: by default about 300 KiB, so
// that each of four parts spans more than one block, and less than a MiB,
// the distance after which a part's parser checks its file again (which a
// faulty_stream.h stream has not).
std::string sample_text(size_t bytes = size_t{300} * 1024) {
    std::string text = "id,text,more\n";
    for (int i = 0; text.size() < bytes; ++i) {
        switch (i % 5) {
        case 0:
            text += std::to_string(i) + ",\"two\nlines\",x\n";
            break;
        case 1:
            text += std::to_string(i) + ",\"\"\"quoted\"\"\",y\r\n";
            break;
        case 2:
            text += std::to_string(i) + ",ab\"c," + std::string(20 + i % 50, 'z') + "\n";
            break;
        case 3:
            text += std::to_string(i) + "," + std::string(i % 97 == 3 ? 3000 : 10, 'w') + ",\n";
            break;
        default:
            text += std::to_string(i) + ",\"a,\r\nb\",\"c\"\n";
        }
    }
    return text + "last,row,end";
}

std::string reading_error(const std::string &path, int error) {
    return std::string(CSV_ERROR_READING_PREFIX) + " " + path + " : " + errno_text(error);
}

std::vector<long long> part_starts(const CsvSplit *split) {
    std::vector<long long> starts;
    for (int i = 0; i < CsvSplit_getPartCount(split); ++i) {
        long long start = 0;
        CsvSplit_getPart(split, i, &start, nullptr, nullptr);
        starts.push_back(start);
    }
    return starts;
}

// Inputs of 8 MiB or more are scanned on threads: just above it.
const std::string &threaded_text() {
    static const std::string text = sample_text((size_t{8} << 20) + 100000);
    return text;
}

// The scan's reads fail: its first or its third, on the calling thread, or
// one on threads; the text follows the read's errno.
TEST(SplitScanReadError, TheScanFailsWithTheReadsText) {
    TempFile small(sample_text());
    TempFile large(threaded_text(), "large.csv");
    struct Case {
        const char *what;
        const TempFile &file;
        int pass;
        int error;
        int threads;
    };
    const Case cases[] = {
        {"the first read", small, 0, EIO, 1},
        {"the third read", small, 2, ENXIO, 4},
        {"a read on threads", large, 3, EIO, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string &path = c.file.path();
        CsvSplit *split = CsvSplit_newFromFile(path.c_str(), ",", 1, 0, 4);
        ASSERT_EQ(CsvSplit_getErrorMessage(split), nullptr);
        faults::arm({.error = c.error, .pass = c.pass});
        EXPECT_EQ(CsvSplit_scan(split, c.threads), 1);
        EXPECT_EQ(faults::disarm(), 1);
        EXPECT_EQ(std::string(CsvSplit_getErrorMessage(split)), reading_error(path, c.error));
        EXPECT_EQ(CsvSplit_getPartCount(split), 0);
        EXPECT_EQ(CsvParser_newPart(split, 0), nullptr);
        EXPECT_EQ(CsvSplit_scan(split, c.threads), 1); // and so it stays
        CsvSplit_destroy(split);
    }
}

// The host's threads scan the pieces: the piece whose read fails says so,
// the others scan, and the finish gives the read's text.
TEST(SplitScanReadError, OnePieceFailsAndTheFinishSaysWhy) {
    TempFile file(sample_text());
    CsvSplit *split = CsvSplit_newFromFile(file.path().c_str(), ",", 0, 0, 4);
    const int pieces = CsvSplit_getPieceCount(split);
    ASSERT_GE(pieces, 3);
    const int faulty = pieces / 2; // not the last, which is read only if need be
    std::vector<int> results;
    for (int i = 0; i < pieces; ++i) {
        if (i == faulty) {
            faults::arm({.error = EIO});
        }
        results.push_back(CsvSplit_scanPiece(split, i));
        if (i == faulty) {
            EXPECT_EQ(faults::disarm(), 1);
        }
    }
    std::vector<int> expected(static_cast<size_t>(pieces), 0);
    expected[static_cast<size_t>(faulty)] = 1;
    EXPECT_EQ(results, expected);
    EXPECT_EQ(CsvSplit_finish(split), 1);
    EXPECT_EQ(std::string(CsvSplit_getErrorMessage(split)), reading_error(file.path(), EIO));
    EXPECT_EQ(CsvSplit_getPartCount(split), 0);
    CsvSplit_destroy(split);
}

// A read error while creation looks for the line feeds to cut at.
TEST(SplitScanReadError, CreationFailsWhenACutCannotBeRead) {
    TempFile file(sample_text());
    faults::arm({.error = EIO}); // the first read: the look for the first cut
    CsvSplit *split = CsvSplit_newFromFile(file.path().c_str(), ",", 1, 0, 4);
    EXPECT_EQ(faults::disarm(), 1);
    EXPECT_EQ(std::string(CsvSplit_getErrorMessage(split)), reading_error(file.path(), EIO));
    EXPECT_EQ(CsvSplit_getPieceCount(split), 0);
    EXPECT_EQ(CsvSplit_scan(split, 2), 1);
    CsvSplit_destroy(split);
}

// Interrupted reads are read again: the parts are those of a clean split.
TEST(SplitScanReadError, InterruptedReadsAreNoFailure) {
    TempFile file(sample_text());
    CsvSplit *clean = CsvSplit_newFromFile(file.path().c_str(), ",", 1, 0, 4);
    ASSERT_EQ(CsvSplit_scan(clean, 1), 0);
    faults::arm({.error = EINTR, .times = 4});
    CsvSplit *split = CsvSplit_newFromFile(file.path().c_str(), ",", 1, 0, 4);
    EXPECT_EQ(faults::disarm(), 4); // at creation
    faults::arm({.error = EINTR, .times = 3});
    EXPECT_EQ(CsvSplit_scan(split, 4), 0);
    EXPECT_EQ(faults::disarm(), 3); // in the scan
    EXPECT_EQ(part_starts(split), part_starts(clean));
    EXPECT_EQ(part_starts(split).size(), 4u);
    CsvSplit_destroy(split);
    CsvSplit_destroy(clean);
}

// A parser's reads, one call at a time, until the end or until it failed
// kMostFailures times (a stream that cannot seek fails for good).
constexpr int kMostFailures = 3;

struct Reading {
    CsvParser *parser;
    bool view;
    std::vector<std::string> reads;
    int failures = 0;
    bool ended = false; // reached the end

    bool done() const { return ended || failures == kMostFailures; }

    void read_one() {
        CsvRow *owned = nullptr;
        const CsvRow *row =
            view ? CsvParser_getRowView(parser) : (owned = CsvParser_getRow(parser));
        reads.push_back(describe_read(parser, row));
        release(owned);
        if (row == nullptr) {
            ended = error_of(parser) == CSV_ERROR_REACHED_EOF;
            failures += !ended;
        }
    }
};

std::vector<std::string> reads_of(CsvParser *parser, bool view) {
    Reading reading{parser, view, {}};
    while (!reading.done()) {
        reading.read_one();
    }
    CsvParser_destroy(parser);
    return reading.reads;
}

// A part's parser reading through a faulty stream, set before its first read
// at the part's start, in place of the file it would open itself.
CsvParser *faulty_part(const CsvSplit *split, int part, const std::string &text, off64_t fault_at,
                       bool seekable) {
    long long start = 0;
    CsvSplit_getPart(split, part, &start, nullptr, nullptr);
    CsvParser *parser = CsvParser_newPart(split, part);
    parser->inputFile = faulty_stream(text, fault_at, EIO, seekable, start);
    return parser;
}

// Read errors at the first byte of a part, in the middle of a row, in a row
// across a 64 KiB block of a part's stream, in the last row; where the
// stream can seek (the row is read again whole) and where it cannot (the
// part fails for good). The parts are read a call at a time in turn, as on
// threads. The faulty part's reads are those of a whole parser over the same
// faulty bytes; every other part's are its reads without a fault.
TEST(SplitPartReadError, OnePartFailsAsTheWholeParserDoes) {
    const std::string text = sample_text();
    TempFile file(text);
    const std::string error = "error " + reading_error(file.path(), EIO);
    for (int header : {0, 1}) {
        const unsigned options = header ? CSV_STRICT_FIELD_COUNT : 0;
        CsvSplit *split = CsvSplit_newFromFile(file.path().c_str(), ",", header, options, 4);
        ASSERT_EQ(CsvSplit_scan(split, 2), 0);
        const std::vector<long long> starts = part_starts(split);
        ASSERT_EQ(starts.size(), 4u);
        ASSERT_GT(starts[3], starts[2] + static_cast<long long>(kBlock) + 5);
        const long long fault_points[] = {starts[0], starts[1] + 1000,
                                          starts[2] + static_cast<long long>(kBlock) + 5,
                                          static_cast<long long>(text.size()) - 2};
        // Each part's reads without a fault, through the owned rows and the view.
        std::vector<std::string> clean_reads[2][4];
        for (int view : {0, 1}) {
            for (int i = 0; i < 4; ++i) {
                clean_reads[view][i] = reads_of(CsvParser_newPart(split, i), view);
            }
        }
        for (int f = 0; f < 4; ++f) {
            for (bool seekable : {true, false}) {
                // Half the cases with each header; with each, every
                // pair of seekable or not and the owned rows or the view.
                if ((f + seekable) % 2 != header) {
                    continue;
                }
                const bool view = f >= 2;
                const std::vector<std::string> *clean = clean_reads[view];
                const long long fault_at = fault_points[f];
                SCOPED_TRACE("header " + std::to_string(header) + ", fault at " +
                             std::to_string(fault_at) + (seekable ? ", seekable" : "") +
                             (view ? ", view" : ", rows"));
                CsvParser *whole = CsvParser_new(file.path().c_str(), ",", header);
                CsvParser_setOptions(whole, options);
                whole->inputFile = faulty_stream(text, fault_at, EIO, seekable);
                const std::vector<std::string> expected = reads_of(whole, view);
                ASSERT_TRUE(
                    std::any_of(expected.begin(), expected.end(), [&](const std::string &read) {
                        return read.rfind(error, 0) == 0;
                    }));

                int faulty = 0;
                while (faulty + 1 < 4 && starts[faulty + 1] <= fault_at) {
                    ++faulty;
                }
                std::vector<Reading> parts;
                parts.reserve(4);
                for (int i = 0; i < 4; ++i) {
                    parts.push_back({i == faulty ? faulty_part(split, i, text, fault_at, seekable)
                                                 : CsvParser_newPart(split, i),
                                     view,
                                     {}});
                }
                for (bool reading = true; reading;) {
                    reading = false;
                    for (Reading &part : parts) {
                        if (!part.done()) {
                            part.read_one();
                            reading = true;
                        }
                    }
                }
                // The whole parser's reads: the parts' in order, each
                // but the last without its end, up to the faulty part
                // where it failed for good.
                std::vector<std::string> got;
                for (int i = 0; i < 4; ++i) {
                    const Reading &part = parts[i];
                    CsvParser_destroy(part.parser);
                    if (i != faulty) {
                        EXPECT_EQ(part.reads, clean[i]) << "part " << i;
                    } else {
                        EXPECT_NE(part.reads, clean[i]) << "no fault met";
                    }
                    if (seekable || i <= faulty) {
                        got.insert(got.end(), part.reads.begin(),
                                   part.reads.end() - (i < 3 && part.ended));
                    }
                }
                EXPECT_EQ(got, expected);
            }
        }
        CsvSplit_destroy(split);
    }
}

// What a file conversion gave: its status, texts and output file.
struct Conversion {
    int status;
    std::string message;
    std::string reason;
    std::string output;
    bool operator==(const Conversion &) const = default;
};

Conversion convert(const std::string &out, const std::string &in, int threads) {
    char message[27];
    char reason[512];
    const int status = threads == 0
                           ? parseCSVFileToFileWithOptions(out.c_str(), in.c_str(), ",", 0, message,
                                                           reason, sizeof reason)
                           : parseCSVFileToFileParallel(out.c_str(), in.c_str(), ",", 0, threads,
                                                        message, reason, sizeof reason);
    std::ifstream file(out, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return {status, message, reason, bytes.str()};
}

// The parallel conversion with a read error in its first part: its output
// file and status are the serial call's over the same faulty file, the rows
// before the failed read, whatever later parts had converted. A read error
// in the split leaves the file to the serial call, which reads it whole.
TEST(ParallelConversionReadError, FailsAsTheSerialCallFails) {
    const std::string &text = threaded_text();
    TempFile input(text);
    const long long size = static_cast<long long>(text.size());
    const std::string out = input.dir() + "/out.txt";
    faults::stream_through_faults(input.path());
    const Conversion clean = convert(out, input.path(), 0);
    ASSERT_EQ(clean.status, 0);
    struct Case {
        const char *what;
        faults::Fault fault;
        bool serial_meets_it; // the serial call reads the faulty byte too
    };
    const Case cases[] = {
        {"the first part",
         {.offset = size / 4, .error = EIO, .reads = faults::Reads::Streams},
         true},
        {"the split", {.error = EIO}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Conversion expected = clean;
        if (c.serial_meets_it) {
            faults::arm(c.fault);
            expected = convert(out, input.path(), 0);
            EXPECT_EQ(faults::disarm(), 1);
            EXPECT_EQ(expected.status, 3);
            EXPECT_EQ(expected.reason, reading_error(input.path(), EIO));
            EXPECT_LT(expected.output.size(), clean.output.size());
        }
        faults::stream_through_faults(input.path());
        faults::arm(c.fault);
        const Conversion got = convert(out, input.path(), 4);
        EXPECT_EQ(faults::disarm(), 1);
        // A stream for each part when the parts were converted; one, the
        // serial call's, when it converted the file instead.
        EXPECT_EQ(faults::streams_opened() > 1, c.serial_meets_it);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.message, expected.message);
        EXPECT_EQ(got.reason, expected.reason);
        EXPECT_EQ(got.output.size(), expected.output.size());
        EXPECT_TRUE(got.output == expected.output);
    }
    faults::stream_through_faults("");
}

} // namespace
