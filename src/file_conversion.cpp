// parseCSVToFile and parseCSVFileToFile: CSV fields written to a text file,
// one field per line, line feeds escaped; and the same with options and the
// reason of a failure.
//
// parseCSVFileToFile never puts its input at risk: it refuses an output that
// is the input file itself, and it reads the first row (which opens the
// input) before the output is opened, so an unreadable input leaves the
// output alone. Every write and the final close are checked.
#include "CSV.h"
#include "convenience.h"
#include "field_lines.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

using namespace csv_convenience;

namespace {

// The status texts (CSV.h) must fit the host's 27-byte status-message buffer
// with their NUL.
constexpr size_t kStatusMessageSize = 27;
static_assert(sizeof(CSV_STATUS_SUCCESS) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_NULL_ARGUMENT) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_BLANK_FILE_NAME) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_BLANK_OUTPUT_FILE_NAME) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_BLANK_INPUT_FILE_NAME) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_FAILED_TO_OPEN_OUTPUT) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_FAILED_TO_OPEN_INPUT) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_FAILED_TO_READ_INPUT) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_INPUT_IS_OUTPUT) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_ERROR_WRITING_OUTPUT) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_PARSE_ERROR) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_ESCAPING_ERROR) <= kStatusMessageSize);
static_assert(sizeof(CSV_STATUS_UNSUPPORTED_OPTIONS) <= kStatusMessageSize);

// The line that closes each row of parseCSVFileToFile.
constexpr char kRowSeparatorLine[] = "$%&*!\n";

// A status code and the status text that goes with it.
struct Outcome {
    int status;
    const char *text;
};

constexpr Outcome kDone = {0, CSV_STATUS_SUCCESS};

bool succeeded(Outcome outcome) {
    return outcome.status == 0;
}

int report(char *status_message, Outcome outcome) {
    std::strcpy(status_message, outcome.text);
    return outcome.status;
}

bool starts_with(const char *text, const char *prefix) {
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
    char *buffer = nullptr; // null when it could not be had: bytes go straight to the file
    size_t used = 0;
    const char *path = nullptr;
    int error = 0; // errno of the first failed write or close
};

constexpr size_t kOutputBufferSize = size_t{256} * 1024;

bool open_output(Output &out, const char *path, const Reason &reason) {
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
Outcome write_failed(const Output &out, const Reason &reason) {
    reason.set_system(CSV_ERROR_WRITING_OUTPUT_FORMAT, out.path, out.error);
    return {1, CSV_STATUS_ERROR_WRITING_OUTPUT};
}

bool write_bytes(FILE *file, const char *bytes, size_t length) {
    return std::fwrite(bytes, 1, length, file) == length;
}

// Keeps the system's reason of the write that failed; false.
bool write_failure(Output &out) {
    const int error = errno;
    out.error = error != 0 ? error : EIO;
    return false;
}

bool flush_output(Output &out) {
    bool written = write_bytes(out.file, out.buffer, out.used);
    out.used = 0;
    return written || write_failure(out);
}

// `n` bytes, through the buffer where they fit it; false when the file
// refuses them.
bool append(Output &out, const char *bytes, size_t n) {
    if (out.buffer != nullptr) {
        if (n > kOutputBufferSize - out.used && !flush_output(out)) {
            return false;
        }
        if (n <= kOutputBufferSize - out.used) {
            std::memcpy(out.buffer + out.used, bytes, n);
            out.used += n;
            return true;
        }
    }
    return write_bytes(out.file, bytes, n) || write_failure(out);
}

// The field's line, line feeds escaped, piece by piece.
bool append_escaped_line(Output &out, const char *field, size_t n) {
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
int append_plain_lines(Output &out, char *const *fields, const size_t *lengths, int i, int count) {
    char *to = out.buffer + out.used;
    char *const end = out.buffer + kOutputBufferSize;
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
size_t row_span(const CsvRow *row, const size_t *lengths) {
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
bool append_row_at_once(Output &out, const CsvRow *row, const size_t *lengths, bool *failed) {
    const size_t span = row_span(row, lengths);
    if (span == 0 || span > kOutputBufferSize) {
        return false;
    }
    if (span > kOutputBufferSize - out.used && !flush_output(out)) {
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
Outcome write_row(Output &out, const CsvRow *row, const size_t *lengths, bool separated,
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
Outcome close_output(Output &out, Outcome outcome, const Reason &reason) {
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

// Why the parser's read gave no row: the end of the input, or a failure,
// whose reason is the parser's text.
Outcome read_outcome(const CsvParser *parser, const Reason &reason) {
    const char *error = CsvParser_getErrorMessage(parser);
    if (error == nullptr) {
        reason.set(CSV_STATUS_PARSE_ERROR);
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    if (std::strcmp(error, CSV_ERROR_REACHED_EOF) == 0) {
        return kDone;
    }
    reason.set(error);
    if (starts_with(error, CSV_ERROR_OPENING_PREFIX)) {
        return {1, CSV_STATUS_FAILED_TO_OPEN_INPUT};
    }
    if (starts_with(error, CSV_ERROR_READING_PREFIX)) {
        return {3, CSV_STATUS_FAILED_TO_READ_INPUT};
    }
    return {3, CSV_STATUS_PARSE_ERROR};
}

// The first row of the text, written to `out`.
Outcome write_first_row(Output &out, const FirstRow &first, const char *text,
                        const Request &request) {
    if (first.out_of_memory()) {
        request.reason.set(CSV_ERROR_OUT_OF_MEMORY);
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    if (first.row() != nullptr) {
        return write_row(out, first.row(), first.lengths(), false, request.reason);
    }
    if (!empty_text(text, request.options)) {
        request.reason.set(first.no_row_reason());
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    return kDone;
}

// The output is opened (created or emptied) whatever the text holds; the
// options are checked before that.
Outcome convert_text(const char *output_path, const char *text, const char *delimiter,
                     const Request &request) {
    if (output_path == nullptr || text == nullptr || delimiter == nullptr) {
        return {1, CSV_STATUS_NULL_ARGUMENT};
    }
    if (output_path[0] == '\0') {
        return {1, CSV_STATUS_BLANK_FILE_NAME};
    }
    const FirstRow first(text, delimiter, request.options);
    if (first.refused()) {
        request.reason.set(CSV_ERROR_OPTIONS);
        return {1, CSV_STATUS_UNSUPPORTED_OPTIONS};
    }
    Output out;
    if (!open_output(out, output_path, request.reason)) {
        return {1, CSV_STATUS_FAILED_TO_OPEN_OUTPUT};
    }
    return close_output(out, write_first_row(out, first, text, request), request.reason);
}

// True when both paths name one file (through a symbolic or hard link too).
bool same_file(const char *output_path, const char *input_path) {
    struct stat input;
    struct stat output;
    return stat(input_path, &input) == 0 && stat(output_path, &output) == 0 &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// Every row of the parser's input, each closed by the separator line, read
// through the row view: each field is written from the parser's buffer. The
// first row is read before the output is opened, so that an input that
// cannot be read leaves the output untouched.
Outcome write_all_rows(CsvParser *parser, const char *output_path, const Reason &reason) {
    const CsvRow *row = CsvParser_getRowView(parser);
    Outcome outcome = row != nullptr ? kDone : read_outcome(parser, reason);
    if (!succeeded(outcome)) {
        return outcome;
    }
    Output out;
    if (!open_output(out, output_path, reason)) {
        return {1, CSV_STATUS_FAILED_TO_OPEN_OUTPUT};
    }
    while (row != nullptr) {
        outcome = write_row(out, row, CsvParser_getRowViewLengths(parser), true, reason);
        row = succeeded(outcome) ? CsvParser_getRowView(parser) : nullptr;
    }
    if (succeeded(outcome)) {
        outcome = read_outcome(parser, reason);
    }
    return close_output(out, outcome, reason);
}

Outcome convert_file(const char *output_path, const char *input_path, const char *delimiter,
                     const Request &request) {
    if (output_path == nullptr || input_path == nullptr || delimiter == nullptr) {
        return {1, CSV_STATUS_NULL_ARGUMENT};
    }
    if (output_path[0] == '\0') {
        return {1, CSV_STATUS_BLANK_OUTPUT_FILE_NAME};
    }
    if (input_path[0] == '\0') {
        return {1, CSV_STATUS_BLANK_INPUT_FILE_NAME};
    }
    if (same_file(output_path, input_path)) {
        return {1, CSV_STATUS_INPUT_IS_OUTPUT};
    }
    CsvParser *parser = CsvParser_new(input_path, delimiter_or_comma(delimiter), 0);
    if (parser == nullptr) {
        request.reason.set(CSV_ERROR_OUT_OF_MEMORY);
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    if (CsvParser_setOptions(parser, request.options) != 0) {
        CsvParser_destroy(parser);
        request.reason.set(CSV_ERROR_OPTIONS);
        return {1, CSV_STATUS_UNSUPPORTED_OPTIONS};
    }
    Outcome outcome = write_all_rows(parser, output_path, request.reason);
    CsvParser_destroy(parser);
    return outcome;
}

// The status text, and the reason: empty on success, and where the failure
// set none, the status text.
int finish(char *status_message, Outcome outcome, const Request &request) {
    if (succeeded(outcome)) {
        request.reason.set("");
    } else if (request.reason.empty()) {
        request.reason.set(outcome.text);
    }
    return report(status_message, outcome);
}

} // namespace

extern "C" {

CSV_API int parseCSVToFile(const char *outputPath, const char *text, const char *delimiter,
                           char *statusMessage) {
    return parseCSVToFileWithOptions(outputPath, text, delimiter, 0, statusMessage, nullptr, 0);
}

CSV_API int parseCSVFileToFile(const char *outputPath, const char *inputPath, const char *delimiter,
                               char *statusMessage) {
    return parseCSVFileToFileWithOptions(outputPath, inputPath, delimiter, 0, statusMessage,
                                         nullptr, 0);
}

CSV_API int parseCSVToFileWithOptions(const char *outputPath, const char *text,
                                      const char *delimiter, unsigned int options,
                                      char *statusMessage, char *reason, int reasonSize) {
    const Request request{options, Reason(reason, reasonSize)};
    request.reason.set("");
    if (statusMessage == nullptr) {
        request.reason.set(CSV_STATUS_NULL_ARGUMENT);
        return 1;
    }
    report(statusMessage, kDone);
    return finish(statusMessage, convert_text(outputPath, text, delimiter, request), request);
}

CSV_API int parseCSVFileToFileWithOptions(const char *outputPath, const char *inputPath,
                                          const char *delimiter, unsigned int options,
                                          char *statusMessage, char *reason, int reasonSize) {
    const Request request{options, Reason(reason, reasonSize)};
    request.reason.set("");
    if (statusMessage == nullptr) {
        request.reason.set(CSV_STATUS_NULL_ARGUMENT);
        return 1;
    }
    report(statusMessage, kDone);
    return finish(statusMessage, convert_file(outputPath, inputPath, delimiter, request), request);
}

} // extern "C"
