// The output of the file conversions (file_conversion.cpp,
// parallel_conversion.cpp): the outcomes, the buffered output file and its
// failures, the rows' lines, and why a read gave no row; shared so that the
// parallel conversion writes exactly the serial one's lines.
#pragma once

#include "CSV.h"
#include "convenience.h"
#include "field_lines.h"
#include "interrupted_calls.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace csv_convenience {

// The line that closes each row of parseCSVFileToFile.
inline constexpr char kRowSeparatorLine[] = "$%&*!\n";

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

// A block of memory that an Output fills instead of a file, and that grows
// as it needs: a part of the parallel conversion, whose blocks are used again
// for later parts, so that their pages are touched once.
struct MemorySink {
    char *bytes = nullptr;
    size_t used = 0;
    size_t capacity = 0;
};

inline bool sink_put(MemorySink &sink, const char *bytes, size_t n) {
    if (n > sink.capacity - sink.used) {
        size_t capacity = sink.capacity < 4096 ? 4096 : sink.capacity;
        while (n > capacity - sink.used) {
            if (capacity > SIZE_MAX / 2) {
                errno = ENOMEM;
                return false;
            }
            capacity *= 2;
        }
        auto *grown = static_cast<char *>(std::realloc(sink.bytes, capacity));
        if (grown == nullptr) {
            errno = ENOMEM;
            return false;
        }
        sink.bytes = grown;
        sink.capacity = capacity;
    }
    std::memcpy(sink.bytes + sink.used, bytes, n);
    sink.used += n;
    return true;
}

inline constexpr size_t kOutputBufferSize = size_t{256} * 1024;

// The output file. Lines are gathered in a buffer of our own and written in
// large pieces, each with write(2): a conversion writes millions of short
// lines, and one stdio call per line costs more than the reading does.
struct Output {
    FILE *file = nullptr;
    MemorySink *sink = nullptr;      // where set, the bytes go there, not to the file
    char *buffer = nullptr;          // null when it could not be had: a write per piece
    size_t size = kOutputBufferSize; // of the buffer
    size_t used = 0;
    const char *path = nullptr;
    int error = 0; // errno of the first failed write or close
};

inline bool open_output(Output &out, const char *path, const Reason &reason) {
    out.path = path;
    out.file = csv::open_stream(path, "w");
    if (out.file == nullptr) {
        reason.set_system(CSV_ERROR_OPENING_OUTPUT_FORMAT, path, errno);
        return false;
    }
    out.buffer = static_cast<char *>(std::malloc(out.size));
    return true;
}

// The outcome of a failed write, with the system's reason kept from when it
// failed.
inline Outcome write_failed(const Output &out, const Reason &reason) {
    reason.set_system(CSV_ERROR_WRITING_OUTPUT_FORMAT, out.path, out.error);
    return {1, CSV_STATUS_ERROR_WRITING_OUTPUT};
}

inline bool write_bytes(const Output &out, const char *bytes, size_t length) {
    if (out.sink != nullptr) {
        return sink_put(*out.sink, bytes, length);
    }
    // Straight to the descriptor: the stream buffers nothing, so closing it
    // only closes.
    return csv::write_fully(fileno(out.file), bytes, length);
}

// Keeps the system's reason of the write that failed; false.
inline bool write_failure(Output &out) {
    const int error = errno;
    out.error = error != 0 ? error : EIO;
    return false;
}

inline bool flush_output(Output &out) {
    bool written = write_bytes(out, out.buffer, out.used);
    out.used = 0;
    return written || write_failure(out);
}

// `n` bytes, through the buffer where they fit it; false when the file
// refuses them.
inline bool append(Output &out, const char *bytes, size_t n) {
    if (out.buffer != nullptr) {
        if (n > out.size - out.used && !flush_output(out)) {
            return false;
        }
        if (n <= out.size - out.used) {
            std::memcpy(out.buffer + out.used, bytes, n);
            out.used += n;
            return true;
        }
    }
    return write_bytes(out, bytes, n) || write_failure(out);
}

// The field's line, line feeds escaped, piece by piece.
inline bool append_escaped_line(Output &out, const char *field, size_t n) {
    const char *const end = field + n;
    for (const char *p = field;;) {
        const auto *line_feed = static_cast<const char *>(std::memchr(p, '\n', end - p));
        if (line_feed == nullptr) {
            return append(out, p, end - p) && append(out, "\n", 1);
        }
        if (!append(out, p, line_feed - p) || !append(out, kLineFeedEscape, kLineFeedEscapeSize)) {
            return false;
        }
        p = line_feed + 1;
    }
}

// The lines of fields `i` on, straight into the buffer, for as long as a
// field fits it and holds no line feed; the number of the first field not
// written.
inline int append_plain_lines(Output &out, char *const *fields, const size_t *lengths, int i,
                              int count) {
    char *to = out.buffer + out.used;
    char *const end = out.buffer + out.size;
    for (; i < count; ++i) {
        const size_t n = lengths[i];
        // A field that holds a line feed was copied for nothing: it is
        // written again, escaped, where it starts.
        if (n >= static_cast<size_t>(end - to) || !copy_plain_field(to, fields[i], n)) {
            break;
        }
        to[n] = '\n';
        to += n + 1;
    }
    out.used = static_cast<size_t>(to - out.buffer);
    return i;
}

// The bytes from the row's first field to the NUL of its last, when each
// field starts right after the NUL of the one before (as the view mostly
// keeps them); 0 otherwise. Those bytes, their NULs turned into line feeds,
// are the row's lines, unless a field holds a line feed.
inline size_t row_span(const CsvRow *row, const size_t *lengths) {
    const int count = row->numFields;
    if (count == 0) {
        return 0;
    }
    const auto start = [row](int i) { return reinterpret_cast<uintptr_t>(row->fields[i]); };
    uintptr_t apart = 0;
    for (int i = 0; i + 1 < count; ++i) {
        apart |= (start(i) + lengths[i] + 1) ^ start(i + 1);
    }
    return apart == 0 ? start(count - 1) + lengths[count - 1] + 1 - start(0) : 0;
}

// The row's lines as one piece when its fields lie one after the other and
// hold no line feed; false, with nothing written, otherwise.
inline bool append_row_at_once(Output &out, const CsvRow *row, const size_t *lengths,
                               bool *failed) {
    const size_t span = row_span(row, lengths);
    if (span == 0 || span > out.size) {
        return false;
    }
    if (span > out.size - out.used && !flush_output(out)) {
        *failed = true;
        return false;
    }
    if (!copy_nuls_as_line_feeds(out.buffer + out.used, row->fields[0], span)) {
        return false;
    }
    out.used += span;
    return true;
}

// One line per field, then the separator line when `separated`. The fields
// are the row view's, with their lengths where the parser could give them.
inline Outcome write_row(Output &out, const CsvRow *row, const size_t *lengths, bool separated,
                         const Reason &reason) {
    const bool plain_lines = lengths != nullptr && out.buffer != nullptr;
    bool failed = false;
    if (plain_lines && append_row_at_once(out, row, lengths, &failed)) {
        return !separated || append(out, kRowSeparatorLine, sizeof kRowSeparatorLine - 1)
                   ? kDone
                   : write_failed(out, reason);
    }
    if (failed) {
        return write_failed(out, reason);
    }
    for (int i = 0; i < row->numFields; ++i) {
        if (plain_lines) {
            i = append_plain_lines(out, row->fields, lengths, i, row->numFields);
            if (i == row->numFields) {
                break;
            }
        }
        const char *field = row->fields[i];
        if (!append_escaped_line(out, field,
                                 lengths != nullptr ? lengths[i] : std::strlen(field))) {
            return write_failed(out, reason);
        }
    }
    if (separated && !append(out, kRowSeparatorLine, sizeof kRowSeparatorLine - 1)) {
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

// Why the parser's read gave no row: the end of the input, or a failure,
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
