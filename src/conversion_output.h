// The output of the file conversions (file_conversion.cpp,
// parallel_conversion.cpp): the outcomes, the buffered output file and its
// failures, and why a read gave no row; shared so that the parallel
// conversion writes exactly as the serial one does.
#pragma once

#include "CSV.h"
#include "convenience.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace csv_convenience {

inline constexpr char kRowSeparator[] = "$%&*!";

// A status code and the status text that goes with it.
struct Outcome {
    int status;
    const char *text;
};

inline constexpr Outcome kDone = {0, CSV_STATUS_SUCCESS};

inline bool succeeded(Outcome outcome) {
    return outcome.status == 0;
}

inline int report(char *status_message, Outcome outcome) {
    std::strcpy(status_message, outcome.text);
    return outcome.status;
}

inline bool starts_with(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// What a conversion is asked to do besides its paths and delimiter: the
// options and where the reason of a failure goes.
struct Request {
    unsigned int options;
    Reason reason;
};

// The output file. Lines are gathered in a buffer of our own and written in
// large pieces: a conversion writes millions of short lines, and one stdio
// call per line costs more than the reading does.
struct Output {
    FILE *file = nullptr;
    char *buffer = nullptr; // null when it could not be had: lines go straight to the file
    size_t used = 0;
    const char *path = nullptr;
    int error = 0; // errno of the first failed write or close
};

inline constexpr size_t kOutputBufferSize = size_t{64} * 1024;

inline bool open_output(Output &out, const char *path, const Reason &reason) {
    out.path = path;
    out.file = std::fopen(path, "w");
    if (out.file == nullptr) {
        reason.set_system(CSV_ERROR_OPENING_OUTPUT_FORMAT, path, errno);
        return false;
    }
    out.buffer = static_cast<char *>(std::malloc(kOutputBufferSize));
    return true;
}

// The outcome of a failed write, with the system's reason kept from when it
// failed.
inline Outcome write_failed(const Output &out, const Reason &reason) {
    reason.set_system(CSV_ERROR_WRITING_OUTPUT_FORMAT, out.path, out.error);
    return {1, CSV_STATUS_ERROR_WRITING_OUTPUT};
}

inline bool write_bytes(FILE *file, const char *bytes, size_t length) {
    return std::fwrite(bytes, 1, length, file) == length;
}

// Keeps the system's reason of the write that failed; false.
inline bool write_failure(Output &out) {
    const int error = errno;
    out.error = error != 0 ? error : EIO;
    return false;
}

inline bool flush_output(Output &out) {
    bool written = write_bytes(out.file, out.buffer, out.used);
    out.used = 0;
    return written || write_failure(out);
}

// The text and a line feed; false when the file refuses them.
inline bool write_line(Output &out, const char *text) {
    size_t length = std::strlen(text);
    if (out.buffer != nullptr && length + 1 > kOutputBufferSize - out.used) {
        if (!flush_output(out)) {
            return false;
        }
    }
    if (out.buffer == nullptr || length + 1 > kOutputBufferSize) {
        return (write_bytes(out.file, text, length) && std::fputc('\n', out.file) != EOF) ||
               write_failure(out);
    }
    std::memcpy(out.buffer + out.used, text, length);
    out.buffer[out.used + length] = '\n';
    out.used += length + 1;
    return true;
}

// The lines of `bytes` (each with its line feed, none with a NUL), written
// as write_line writes them one by one: whole lines packed into the buffer
// while they fit, the buffer flushed where the next does not, and a line
// longer than the buffer written straight to the file. So the file sees the
// same calls, and fails at the same line, as for the lines one at a time.
inline bool write_lines(Output &out, const char *bytes, size_t n) {
    while (n > 0) {
        const auto *lf = static_cast<const char *>(std::memchr(bytes, '\n', n));
        const size_t first = static_cast<size_t>(lf - bytes); // the first line's length
        if (out.buffer == nullptr) {
            if (!((write_bytes(out.file, bytes, first) && std::fputc('\n', out.file) != EOF) ||
                  write_failure(out))) {
                return false;
            }
            bytes += first + 1;
            n -= first + 1;
            continue;
        }
        const size_t room = kOutputBufferSize - out.used;
        size_t take = 0;
        if (n <= room) {
            take = n;
        } else if (first + 1 <= room) {
            const auto *last = static_cast<const char *>(memrchr(bytes, '\n', room));
            take = static_cast<size_t>(last - bytes) + 1;
        }
        if (take > 0) {
            std::memcpy(out.buffer + out.used, bytes, take);
            out.used += take;
            bytes += take;
            n -= take;
            continue;
        }
        if (!flush_output(out)) {
            return false;
        }
        if (first + 1 > kOutputBufferSize) {
            if (!((write_bytes(out.file, bytes, first) && std::fputc('\n', out.file) != EOF) ||
                  write_failure(out))) {
                return false;
            }
            bytes += first + 1;
            n -= first + 1;
        }
    }
    return true;
}

// One line per field, then the separator line when `separated`.
inline Outcome write_row(Output &out, const CsvRow *row, bool separated, const Reason &reason) {
    char **fields = CsvParser_getFields(row);
    for (int i = 0; i < CsvParser_getNumFields(row); ++i) {
        char *owned = nullptr;
        const char *field = escaped_field(fields[i], &owned);
        if (field == nullptr) {
            reason.set(CSV_ERROR_OUT_OF_MEMORY);
            return {3, CSV_STATUS_ESCAPING_ERROR};
        }
        bool written = write_line(out, field);
        std::free(owned);
        if (!written) {
            return write_failed(out, reason);
        }
    }
    if (separated && !write_line(out, kRowSeparator)) {
        return write_failed(out, reason);
    }
    return kDone;
}

// Closes the output; a failed close (the buffered bytes not written) counts
// as a failed write unless an earlier failure is already being reported.
inline Outcome close_output(Output &out, Outcome outcome, const Reason &reason) {
    bool flushed = out.buffer == nullptr || flush_output(out);
    bool closed = std::fclose(out.file) == 0;
    if (!closed && flushed) {
        write_failure(out);
    }
    std::free(out.buffer);
    if (succeeded(outcome) && !(closed && flushed)) {
        return write_failed(out, reason);
    }
    return outcome;
}

// What a read that gave no row with this error text means for a
// conversion: the end of the input (kDone), or a failure.
inline Outcome outcome_of_read_error(const char *error) {
    if (std::strcmp(error, CSV_ERROR_REACHED_EOF) == 0) {
        return kDone;
    }
    if (starts_with(error, CSV_ERROR_OPENING_PREFIX)) {
        return {1, CSV_STATUS_FAILED_TO_OPEN_INPUT};
    }
    if (starts_with(error, CSV_ERROR_READING_PREFIX) ||
        starts_with(error, CSV_ERROR_CHANGED_PREFIX)) {
        return {3, CSV_STATUS_FAILED_TO_READ_INPUT};
    }
    return {3, CSV_STATUS_PARSE_ERROR};
}

// Why CsvParser_getRow returned no row: the end of the input, or a failure,
// whose reason is the parser's text.
inline Outcome read_outcome(const CsvParser *parser, const Reason &reason) {
    const char *error = CsvParser_getErrorMessage(parser);
    if (error == nullptr) {
        reason.set(CSV_STATUS_PARSE_ERROR);
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    const Outcome outcome = outcome_of_read_error(error);
    if (!succeeded(outcome)) {
        reason.set(error);
    }
    return outcome;
}

// True when both paths name one file (through a symbolic or hard link too).
inline bool same_file(const char *output_path, const char *input_path) {
    struct stat input;
    struct stat output;
    return stat(input_path, &input) == 0 && stat(output_path, &output) == 0 &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// The status text, and the reason: empty on success, and where the failure
// set none, the status text.
inline int finish(char *status_message, Outcome outcome, const Request &request) {
    if (succeeded(outcome)) {
        request.reason.set("");
    } else if (request.reason.empty()) {
        request.reason.set(outcome.text);
    }
    return report(status_message, outcome);
}

} // namespace csv_convenience
