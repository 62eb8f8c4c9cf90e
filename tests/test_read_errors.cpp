// Read errors of a file after it was opened. An interrupted read is no
// failure; another failed read puts the row back where the stream can seek (a
// retry reads it whole) and is final where it cannot. Never is a part of a row
// handed out as a row, and the error text is the one of the errno the failed
// read set. Faults are injected at a chosen byte through fopencookie streams.
#include "faulty_stream.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace csvtest;

namespace {

constexpr size_t kStreamBuffer = size_t{64} * 1024; // faulty_stream's buffer

// Rows of 30 to 90 bytes, one of them long enough to cross the first 64 KiB
// of the stream, and a last one without a final line feed.
std::string sample_text() {
    std::string text = "h1,h2\n";
    bool crossed = false;
    for (int i = 0; text.size() < 3 * kStreamBuffer; ++i) {
        text += std::to_string(i) + ",\"q" + std::to_string(i * 7) + "\"," +
                std::string(static_cast<size_t>(20 + i % 60), static_cast<char>('a' + i % 26));
        if (!crossed && text.size() > kStreamBuffer - 500) {
            text += std::string(3000, 'L');
            crossed = true;
        }
        text += i % 5 == 0 ? "\r\n" : "\n";
    }
    return text + "last,row";
}

struct Reading {
    Row header; // empty when there is none
    Rows rows;
    std::vector<std::string> failures; // the error texts of the nulls before the end
    std::string finalError;
};

// Reads like a host that retries after a failed read, at most four times.
Reading read_retrying(CsvParser *parser) {
    Reading r;
    for (int calls = 0; calls < 100000; ++calls) {
        CsvRow *row = CsvParser_getRow(parser);
        if (row != nullptr) {
            r.rows.push_back(fields_of(row));
            release(row);
            continue;
        }
        r.finalError = error_of(parser);
        if (r.finalError == CSV_ERROR_REACHED_EOF || r.failures.size() == 4) {
            break;
        }
        r.failures.push_back(r.finalError);
    }
    if (parser->headerRow != nullptr) {
        r.header = fields_of(parser->headerRow);
    }
    return r;
}

Reading clean_reading(const std::string &text, int has_header) {
    CsvParser *parser = CsvParser_new_from_string(text.c_str(), ",", has_header);
    Reading r = read_retrying(parser);
    CsvParser_destroy(parser);
    return r;
}

const char kPath[] = "data.csv";

// A file-mode parser reading `stream` instead of opening its path.
CsvParser *parser_over(FILE *stream, int has_header) {
    CsvParser *parser = CsvParser_new(kPath, ",", has_header);
    parser->inputFile = stream;
    return parser;
}

struct FaultCase {
    const char *name;
    off64_t fault_at;
    int fault_errno;
};

// At the first read, in the header line (if the parser has one), in the
// middle of the row that crosses the first 64 KiB, in the last row.
const FaultCase kFaults[] = {
    {"FirstRead", 0, EIO},
    {"InTheFirstLine", 3, EIO},
    {"RowAcrossTheBuffer", static_cast<off64_t>(kStreamBuffer) + 10, EIO},
    {"LastRowWithoutLineFeed", -2, EBADMSG}, // counted from the end
};

class ReadFault : public testing::TestWithParam<std::tuple<size_t, int>> {
  protected:
    const FaultCase &fault() const { return kFaults[std::get<0>(GetParam())]; }
    int has_header() const { return std::get<1>(GetParam()); }
    off64_t fault_at(const std::string &text) const {
        return fault().fault_at >= 0 ? fault().fault_at
                                     : static_cast<off64_t>(text.size()) + fault().fault_at;
    }
};

std::string reading_error(int error) {
    return std::string(CSV_ERROR_READING_PREFIX) + " " + kPath + " : " + errno_text(error);
}

TEST_P(ReadFault, StreamThatCanSeekIsReadWholeOnRetry) {
    const std::string text = sample_text();
    const Reading clean = clean_reading(text, has_header());
    CsvParser *parser =
        parser_over(faulty_stream(text, fault_at(text), fault().fault_errno, true), has_header());
    const Reading faulty = read_retrying(parser);
    EXPECT_EQ(faulty.failures, std::vector<std::string>{reading_error(fault().fault_errno)});
    EXPECT_EQ(faulty.header, clean.header);
    ASSERT_EQ(faulty.rows.size(), clean.rows.size());
    EXPECT_EQ(faulty.rows, clean.rows);
    EXPECT_EQ(faulty.finalError, CSV_ERROR_REACHED_EOF);
    CsvParser_destroy(parser);
}

TEST_P(ReadFault, StreamThatCannotSeekFailsForGoodWithoutFragments) {
    const std::string text = sample_text();
    const off64_t at = fault_at(text);
    // The rows that ended before the row the fault is in.
    const Reading all = clean_reading(text.substr(0, text.rfind('\n', at - 1) + 1), 0);
    Rows before = at == 0 ? Rows{} : all.rows;
    Row header;
    if (has_header() && !before.empty()) {
        header = before.front();
        before.erase(before.begin());
    }
    CsvParser *parser =
        parser_over(faulty_stream(text, at, fault().fault_errno, false), has_header());
    const Reading faulty = read_retrying(parser);
    const std::string error = reading_error(fault().fault_errno);
    EXPECT_EQ(faulty.failures, std::vector<std::string>(4, error));
    EXPECT_EQ(faulty.finalError, error);
    EXPECT_EQ(faulty.header, header);
    EXPECT_EQ(faulty.rows, before);
    // The header request fails the same way once the header is unread.
    if (has_header() && header.empty()) {
        EXPECT_EQ(CsvParser_getHeader(parser), nullptr);
        EXPECT_EQ(error_of(parser), error);
    }
    CsvParser_destroy(parser);
}

TEST_P(ReadFault, InterruptedReadIsNoFailure) {
    const std::string text = sample_text();
    const Reading clean = clean_reading(text, has_header());
    for (bool seekable : {true, false}) {
        CsvParser *parser =
            parser_over(faulty_stream(text, fault_at(text), EINTR, seekable), has_header());
        const Reading interrupted = read_retrying(parser);
        EXPECT_EQ(interrupted.failures, std::vector<std::string>{}) << seekable;
        EXPECT_EQ(interrupted.header, clean.header) << seekable;
        EXPECT_EQ(interrupted.rows, clean.rows) << seekable;
        EXPECT_EQ(interrupted.finalError, CSV_ERROR_REACHED_EOF) << seekable;
        CsvParser_destroy(parser);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadFault,
                         testing::Combine(testing::Range(size_t{0}, std::size(kFaults)),
                                          testing::Values(0, 1)),
                         [](const testing::TestParamInfo<ReadFault::ParamType> &info) {
                             return std::string(kFaults[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_Header" : "");
                         });

// The header read alone, asked for first: a failed read leaves no header, and
// the retry reads the whole first line.
TEST(ReadFault, HeaderReadFailingMidLineIsRetriedWhole) {
    const std::string text = "name,value\n1,2\n";
    CsvParser *parser = parser_over(faulty_stream(text, 5, EIO, true), 1);
    EXPECT_EQ(CsvParser_getHeader(parser), nullptr);
    EXPECT_EQ(error_of(parser), reading_error(EIO));
    CsvRow *header = CsvParser_getHeader(parser);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(fields_of(header), (Row{"name", "value"}));
    CsvRow *row = CsvParser_getRow(parser);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(fields_of(row), (Row{"1", "2"}));
    release(row);
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    EXPECT_EQ(error_of(parser), CSV_ERROR_REACHED_EOF);
    CsvParser_destroy(parser);
}

// A real pipe: its blocked read is interrupted by a signal whose handler was
// installed without SA_RESTART, so read() returns EINTR.
void on_signal(int) {}

TEST(InterruptedPipe, RowsAreThoseOfAnUninterruptedRead) {
    TempFile dir;
    const std::string fifo = dir.dir() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << errno_text(errno);
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    const pthread_t reader = pthread_self();
    std::thread writer([&fifo, reader] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        auto put = [fd](const char *bytes) {
            EXPECT_EQ(write(fd, bytes, strlen(bytes)), static_cast<ssize_t>(strlen(bytes)));
        };
        put("a,b\nc,\"d");
        // The reader is now blocked in the middle of the second row.
        for (int i = 0; i < 5; ++i) {
            usleep(20000);
            pthread_kill(reader, SIGUSR1);
        }
        put("\"\ne,f\n");
        ::close(fd);
    });
    CsvParser *parser = CsvParser_new(fifo.c_str(), ",", 0);
    Outcome outcome = read_all(parser, CsvParser_getRow);
    writer.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(outcome.rows, (Rows{{"a", "b"}, {"c", "d"}, {"e", "f"}}));
    EXPECT_EQ(outcome.finalError, CSV_ERROR_REACHED_EOF);
    CsvParser_destroy(parser);
}

} // namespace
