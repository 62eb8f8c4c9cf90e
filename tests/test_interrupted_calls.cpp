// A host whose signal handlers are installed without SA_RESTART (as Python
// installs its own) makes every blocking call in the library fail with EINTR
// when a signal comes. Here the blocking calls are real ones: opening a FIFO
// before its other end is open, reading one that its writer fills slowly,
// writing to one that its reader drains slowly, with SIGALRM every
// millisecond. Each read and conversion must give what it gives over a
// regular file.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace csvtest;

namespace {

std::atomic<int> g_signals{0};

void count_signal(int) {
    g_signals.fetch_add(1, std::memory_order_relaxed);
}

// SIGALRM every millisecond for the main thread, with a handler that leaves
// interrupted calls interrupted, while it lives. The helper thread it starts
// (the FIFO's other end) never takes the signal. SIGPIPE is ignored, so that
// a helper left writing to nobody fails instead of ending the tests.
class InterruptingHost {
  public:
    InterruptingHost() {
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART
        sigaction(SIGALRM, &action, &previous_alarm_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &previous_pipe_);
        g_signals = 0;
    }
    ~InterruptingHost() {
        stop_timer();
        if (helper_.joinable()) {
            helper_.join();
        }
        sigaction(SIGALRM, &previous_alarm_, nullptr);
        sigaction(SIGPIPE, &previous_pipe_, nullptr);
    }
    InterruptingHost(const InterruptingHost &) = delete;
    InterruptingHost &operator=(const InterruptingHost &) = delete;

    // Starts `helper` with SIGALRM blocked, then the timer.
    template <class Helper> void start(Helper helper) {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &alarm, &before);
        helper_done_ = false;
        helper_ = std::thread([this, helper] {
            helper();
            helper_done_ = true;
        });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        const itimerval every_millisecond{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every_millisecond, nullptr);
    }

    // Stops the signals and waits for the helper. Until it has ended, the
    // FIFO is opened from here as the library opens it (`flags`), without
    // blocking, and closed again: a helper still waiting to open its end,
    // because the library gave up on its own, then goes on and ends.
    void finish(const std::string &fifo, int flags) {
        stop_timer();
        for (int tries = 0; tries < 10000 && !helper_done_; ++tries) {
            const int descriptor = open(fifo.c_str(), flags | O_NONBLOCK);
            if (descriptor >= 0) {
                close(descriptor);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (helper_.joinable()) {
            helper_.join();
        }
    }

  private:
    static void stop_timer() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
    }

    std::atomic<bool> helper_done_{false};
    struct sigaction previous_alarm_ {};
    struct sigaction previous_pipe_ {};
    std::thread helper_;
};

void pause_a_little() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Rows with what the readers treat apart: quoted fields, doubled quotes,
// line feeds and CR LF inside quotes, empty fields; a few hundred KiB, so that
// a 64 KiB pipe fills and empties many times over.
std::string sample_text() {
    std::string text;
    for (int i = 0; i < 6000; ++i) {
        text += std::to_string(i) + ",\"a \"\"quoted\"\" field, " + std::to_string(i * 7) + "\",," +
                (i % 5 == 0 ? "\"two\r\nlines\"" : std::string(i % 40, 'x')) +
                (i % 3 == 0 ? "\r\n" : "\n");
    }
    return text;
}

// Writes `text` into the FIFO once a reader has waited on it a while, a few
// KiB at a time with pauses, so that the reader's reads block.
void write_slowly(const std::string &fifo, const std::string &text) {
    pause_a_little();
    pause_a_little();
    const int descriptor = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0) << errno_text(errno);
    for (size_t at = 0; at < text.size();) {
        const size_t piece = std::min<size_t>(4096 + at % 3000, text.size() - at);
        const ssize_t written = write(descriptor, text.data() + at, piece);
        ASSERT_GT(written, 0) << errno_text(errno);
        at += static_cast<size_t>(written);
        if ((at / 4096) % 8 == 0) {
            pause_a_little();
        }
    }
    close(descriptor);
}

// Everything written into the FIFO, read once the writer has waited on it a
// while, a few KiB at a time with pauses, so that the writer's writes block.
void read_slowly(const std::string &fifo, std::string &got) {
    pause_a_little();
    pause_a_little();
    const int descriptor = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0) << errno_text(errno);
    char buffer[4096];
    for (int reads = 0;; ++reads) {
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        ASSERT_GE(n, 0) << errno_text(errno);
        if (n == 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
        if (reads % 8 == 0) {
            pause_a_little();
        }
    }
    close(descriptor);
}

// read_all's outcome for the view, whose rows the parser keeps.
Outcome read_all_views(CsvParser *parser) {
    Outcome outcome;
    while (const CsvRow *row = CsvParser_getRowView(parser)) {
        outcome.rows.push_back(fields_of(row));
    }
    outcome.finalError = error_of(parser);
    return outcome;
}

Outcome read_all_rows(CsvParser *parser) {
    return read_all(parser, CsvParser_getRow);
}

TEST(InterruptedCalls, AFifoOpenedBeforeItsWriterAndReadAsItFills) {
    const std::string text = sample_text();
    CsvParser *whole = CsvParser_new_from_string(text.c_str(), ",", 0);
    const Rows expected = read_all_rows(whole).rows;
    CsvParser_destroy(whole);
    ASSERT_EQ(expected.size(), 6000u);

    for (const auto read : {read_all_views, read_all_rows}) {
        TempDir dir;
        const std::string fifo = dir.file("input.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << errno_text(errno);
        InterruptingHost host;
        host.start([&] { write_slowly(fifo, text); });
        CsvParser *parser = CsvParser_new(fifo.c_str(), ",", 0);
        const Outcome outcome = read(parser);
        const Rows &rows = outcome.rows;
        const std::string &error = outcome.finalError;
        host.finish(fifo, O_RDONLY);
        CsvParser_destroy(parser);
        EXPECT_EQ(error, CSV_ERROR_REACHED_EOF);
        EXPECT_TRUE(rows == expected) << rows.size() << " rows of " << expected.size();
        EXPECT_GT(g_signals.load(), 0) << "no signal came: the test proves nothing";
    }
}

int convert_serially(const char *output, const char *input, char *status) {
    return parseCSVFileToFile(output, input, ",", status);
}

int convert_on_four_threads(const char *output, const char *input, char *status) {
    char reason[256];
    return parseCSVFileToFileParallel(output, input, ",", 0, 4, status, reason, sizeof reason);
}

// A conversion of `copies` of the sample text into a FIFO that is opened
// late and drained slowly gives the bytes of a conversion into a file.
void convert_into_a_slow_fifo(int copies,
                              int (*convert)(const char *output, const char *input, char *status)) {
    std::string text;
    for (int i = 0; i < copies; ++i) {
        text += sample_text();
    }
    TempFile input(text);
    TempFile into_a_file("", "expected.txt");
    char status[256] = "";
    ASSERT_EQ(convert_serially(into_a_file.path().c_str(), input.path().c_str(), status), 0);
    const std::string expected = into_a_file.read();
    ASSERT_GT(expected.size(), size_t{256} * 1024);

    TempDir dir;
    const std::string fifo = dir.file("output.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << errno_text(errno);
    std::string got;
    InterruptingHost host;
    host.start([&] { read_slowly(fifo, got); });
    status[0] = 0;
    const int result = convert(fifo.c_str(), input.path().c_str(), status);
    host.finish(fifo, O_WRONLY);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(status, CSV_STATUS_SUCCESS);
    EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
    EXPECT_GT(g_signals.load(), 0) << "no signal came: the test proves nothing";
}

TEST(InterruptedCalls, AConversionIntoAFifoOpenedBeforeItsReaderAndDrainedSlowly) {
    convert_into_a_slow_fifo(1, convert_serially);
}

// Its writes come from the calling thread while the workers convert parts;
// the input is made large enough (8 MiB) for the call to split it.
TEST(InterruptedCalls, AParallelConversionIntoAFifoOpenedBeforeItsReaderAndDrainedSlowly) {
    convert_into_a_slow_fifo(27, convert_on_four_threads);
}

} // namespace
