// parseCSVFileToFileParallel: the file conversion on many threads, with the
// output of the serial call byte for byte.
//
// The input is split into parts; worker threads convert parts, in order of
// their index, each into a memory buffer of its own; the calling thread
// writes the buffers in order through the serial call's output, and hands
// each written part's buffer on to a part still to come. Each part's
// lines come from the serial call's own row writer, so the bytes are that
// call's. One mutex and one condition variable order it: a worker
// takes the next part while it lies within a window of parts ahead of the
// writer (bounding the memory held), and marks it done; the writer waits for
// the part it needs, or converts it itself when no worker has taken it yet.
// At the first part that failed the writer writes that part's rows before
// the failure and stops every worker: later parts, converted or not, are
// dropped.
#include "CSV.h"
#include "convenience.h"
#include "conversion_output.h"
#include "csv_internal.h"
#include "parallel_limits.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>

using namespace csv_convenience;

namespace {

// Parts per thread: enough that an uneven part does not leave threads idle,
// and that the writer begins soon after the start.
constexpr int kPartsPerThread = 32;

// One part's conversion: its lines, and how its last read ended.
struct PartOutput {
    MemorySink lines;
    long long rows;
    Outcome outcome;
    char *reason; // the parser's text on a failure (owned), or null
    bool out_of_memory;
    bool done;
};

// Ends the part's conversion with a failure whose reason is `text`.
void fail_part(PartOutput &part, Outcome outcome, const char *text) {
    part.outcome = outcome;
    part.reason = csv::copy_string(text);
    part.out_of_memory = part.reason == nullptr;
}

// The part's rows, written by the serial call's write_row into the part's
// block of memory, so that its lines are the serial call's to the byte. A
// write there fails only when memory runs out.
void convert_part(const CsvSplit *split, int index, size_t buffer_size, PartOutput &part) {
    part.outcome = kDone;
    CsvParser *parser = CsvParser_newPart(split, index);
    if (parser == nullptr) {
        fail_part(part, {3, CSV_STATUS_PARSE_ERROR}, CSV_ERROR_OUT_OF_MEMORY);
        return;
    }
    Output out;
    out.sink = &part.lines;
    out.size = buffer_size;
    out.buffer = static_cast<char *>(malloc(buffer_size)); // null: straight to the block
    const Reason no_reason(nullptr, 0);
    bool written = true;
    for (;;) {
        const CsvRow *row = CsvParser_getRowView(parser);
        if (row == nullptr) {
            const char *error = CsvParser_getErrorMessage(parser);
            part.outcome = outcome_of_read_error(error);
            if (!succeeded(part.outcome)) {
                fail_part(part, part.outcome, error);
            }
            break;
        }
        if (!succeeded(write_row(out, row, CsvParser_getRowViewLengths(parser), true, no_reason))) {
            written = false;
            break;
        }
        part.rows++;
    }
    written = (out.buffer == nullptr || flush_output(out)) && written;
    free(out.buffer);
    if (!written) {
        // The part's lines so far are dropped with it.
        free(part.reason);
        part.reason = nullptr;
        part.lines.used = 0;
        fail_part(part, {3, CSV_STATUS_PARSE_ERROR}, CSV_ERROR_OUT_OF_MEMORY);
    }
    CsvParser_destroy(parser);
}

struct Conversion {
    const CsvSplit *split;
    size_t part_buffer; // each part's output buffer
    int parts;
    PartOutput *outputs;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int next;    // the next part to take
    int written; // parts the writer is done with
    int window;  // parts that may be taken ahead of the writer
    bool stop;
    MemorySink *spare; // blocks of written parts, for the parts still to come
    int spare_count;
};

// The part's block: a spare one, whose pages are already the process's.
// Called with the lock held.
void take_block(Conversion &c, int index) {
    if (c.spare_count > 0) {
        c.outputs[index].lines = c.spare[--c.spare_count];
        c.outputs[index].lines.used = 0;
    }
}

void *worker(void *argument) {
    auto &c = *static_cast<Conversion *>(argument);
    pthread_mutex_lock(&c.lock);
    for (;;) {
        while (!c.stop && c.next < c.parts && c.next >= c.written + c.window) {
            pthread_cond_wait(&c.changed, &c.lock);
        }
        if (c.stop || c.next >= c.parts) {
            break;
        }
        const int index = c.next++;
        take_block(c, index);
        pthread_mutex_unlock(&c.lock);
        convert_part(c.split, index, c.part_buffer, c.outputs[index]);
        pthread_mutex_lock(&c.lock);
        c.outputs[index].done = true;
        pthread_cond_broadcast(&c.changed);
    }
    pthread_mutex_unlock(&c.lock);
    return nullptr;
}

// Waits for part `index`, converting it here if no worker has taken it.
void wait_for(Conversion &c, int index) {
    pthread_mutex_lock(&c.lock);
    while (!c.outputs[index].done) {
        if (c.next == index) {
            c.next++;
            take_block(c, index);
            pthread_mutex_unlock(&c.lock);
            convert_part(c.split, index, c.part_buffer, c.outputs[index]);
            pthread_mutex_lock(&c.lock);
            c.outputs[index].done = true;
            break;
        }
        pthread_cond_wait(&c.changed, &c.lock);
    }
    pthread_mutex_unlock(&c.lock);
}

void release_part(PartOutput &part) {
    free(part.lines.bytes);
    free(part.reason);
    part.lines = MemorySink{};
    part.reason = nullptr;
}

// The outcome of a failed part, its reason set.
Outcome part_failure(const PartOutput &part, const Reason &reason) {
    reason.set(part.out_of_memory || part.reason == nullptr ? CSV_ERROR_OUT_OF_MEMORY
                                                            : part.reason);
    return part.outcome;
}

// The writer: the parts in order into the output, which is opened as the
// serial call opens it, once the first row has been read (and also when the
// input has none).
Outcome write_parts(Conversion &c, const char *output_path, const Reason &reason) {
    Output out;
    bool opened = false;
    Outcome outcome = kDone;
    for (int i = 0; i < c.parts; ++i) {
        wait_for(c, i);
        PartOutput &part = c.outputs[i];
        if (!opened && part.rows > 0) {
            if (!open_output(out, output_path, reason)) {
                outcome = {1, CSV_STATUS_FAILED_TO_OPEN_OUTPUT};
                break;
            }
            opened = true;
        }
        if (part.lines.used > 0 && !append(out, part.lines.bytes, part.lines.used)) {
            outcome = write_failed(out, reason);
            break;
        }
        if (!succeeded(part.outcome)) {
            outcome = part_failure(part, reason);
            break;
        }
        free(part.reason);
        part.reason = nullptr;
        pthread_mutex_lock(&c.lock);
        c.spare[c.spare_count++] = part.lines;
        part.lines = MemorySink{};
        c.written = i + 1;
        pthread_cond_broadcast(&c.changed);
        pthread_mutex_unlock(&c.lock);
    }
    if (!opened) {
        if (!succeeded(outcome)) {
            return outcome; // the first read failed: the output is left alone
        }
        if (!open_output(out, output_path, reason)) {
            return {1, CSV_STATUS_FAILED_TO_OPEN_OUTPUT};
        }
    }
    return close_output(out, outcome, reason);
}

Outcome convert_in_parts(CsvSplit *split, int threads, size_t part_buffer, const char *output_path,
                         const Reason &reason) {
    Conversion c{};
    c.split = split;
    c.part_buffer = part_buffer;
    c.parts = CsvSplit_getPartCount(split);
    c.window = 2 * threads;
    c.outputs = static_cast<PartOutput *>(calloc(static_cast<size_t>(c.parts), sizeof(PartOutput)));
    c.spare = static_cast<MemorySink *>(calloc(static_cast<size_t>(c.parts), sizeof(MemorySink)));
    // The writer is a thread more: writing the output is its work, and on
    // an input whose output costs more to write than to make, workers that
    // waited for it would leave cores idle.
    const int workers = threads < c.parts ? threads : c.parts;
    auto *ids = static_cast<pthread_t *>(malloc(static_cast<size_t>(workers) * sizeof(pthread_t)));
    if (c.outputs == nullptr || c.spare == nullptr || ids == nullptr ||
        pthread_mutex_init(&c.lock, nullptr) != 0) {
        free(c.outputs);
        free(c.spare);
        free(ids);
        reason.set(CSV_ERROR_OUT_OF_MEMORY);
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    if (pthread_cond_init(&c.changed, nullptr) != 0) {
        pthread_mutex_destroy(&c.lock);
        free(c.outputs);
        free(c.spare);
        free(ids);
        reason.set(CSV_ERROR_OUT_OF_MEMORY);
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    // The workers start with every signal blocked; the writer, which is the
    // calling thread, gets the host's. If none can start the writer converts
    // every part itself.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    int started = 0;
    while (started < workers && pthread_create(&ids[started], nullptr, worker, &c) == 0) {
        ++started;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    const Outcome outcome = write_parts(c, output_path, reason);

    pthread_mutex_lock(&c.lock);
    c.stop = true;
    pthread_cond_broadcast(&c.changed);
    pthread_mutex_unlock(&c.lock);
    for (int i = 0; i < started; ++i) {
        pthread_join(ids[i], nullptr);
    }
    for (int i = 0; i < c.parts; ++i) {
        release_part(c.outputs[i]);
    }
    for (int i = 0; i < c.spare_count; ++i) {
        free(c.spare[i].bytes);
    }
    free(c.spare);
    pthread_cond_destroy(&c.changed);
    pthread_mutex_destroy(&c.lock);
    free(c.outputs);
    free(ids);
    return outcome;
}

// The number of parts worth converting apart; 1 or less: the serial call.
int parts_for(const char *input_path, int threads, const csv::parallel::Limits &limits) {
    struct stat info;
    if (threads < 2 || stat(input_path, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < limits.serial_below) {
        return 1;
    }
    const long long by_size = static_cast<long long>(info.st_size) / limits.part_bytes;
    const long long most = static_cast<long long>(threads) * kPartsPerThread;
    return static_cast<int>(by_size < most ? by_size : most);
}

} // namespace

int csv::parallel::convert_file_parallel(const char *output_path, const char *input_path,
                                         const char *delimiter, unsigned int options, int threads,
                                         char *status_message, char *reason, int reason_size,
                                         const Limits &limits) {
    const Request request{options, Reason(reason, reason_size)};
    // The serial call's checks first, in its order, and then the threads'.
    const bool checked_as_serial =
        status_message == nullptr || output_path == nullptr || input_path == nullptr ||
        delimiter == nullptr || output_path[0] == '\0' || input_path[0] == '\0' ||
        same_file(output_path, input_path) || (options & ~csv::kKnownOptions) != 0;
    if (checked_as_serial) {
        return parseCSVFileToFileWithOptions(output_path, input_path, delimiter, options,
                                             status_message, reason, reason_size);
    }
    request.reason.set("");
    report(status_message, kDone);
    if (threads < 1) {
        request.reason.set(CSV_ERROR_THREADS);
        return report(status_message, {1, CSV_STATUS_UNSUPPORTED_THREADS});
    }
    const int parts = parts_for(input_path, threads, limits);
    if (parts <= 1) {
        return parseCSVFileToFileWithOptions(output_path, input_path, delimiter, options,
                                             status_message, reason, reason_size);
    }
    CsvSplit *split =
        CsvSplit_newFromFile(input_path, delimiter_or_comma(delimiter), 0, options, parts);
    Outcome outcome = kDone;
    if (split == nullptr) {
        request.reason.set(CSV_ERROR_OUT_OF_MEMORY);
        outcome = {3, CSV_STATUS_PARSE_ERROR};
    } else if (scan_split(split, threads, limits.threads_from) != 0) {
        // The input cannot be opened or read, has changed, or its first row
        // is refused: the serial call meets the same failure where it lies,
        // and handles the output as it does (the rows before a failed read
        // written, an unopened input leaving the output alone).
        CsvSplit_destroy(split);
        return parseCSVFileToFileWithOptions(output_path, input_path, delimiter, options,
                                             status_message, reason, reason_size);
    } else {
        outcome = convert_in_parts(split, threads, limits.part_buffer, output_path, request.reason);
    }
    CsvSplit_destroy(split);
    return finish(status_message, outcome, request);
}

extern "C" {

CSV_API int parseCSVFileToFileParallel(const char *outputPath, const char *inputPath,
                                       const char *delimiter, unsigned int options, int threads,
                                       char *statusMessage, char *reason, int reasonSize) {
    return csv::parallel::convert_file_parallel(outputPath, inputPath, delimiter, options, threads,
                                                statusMessage, reason, reasonSize,
                                                csv::parallel::kLimits);
}

} // extern "C"
