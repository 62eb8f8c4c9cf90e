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

#include <cerrno>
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

constexpr char kRowSeparator[] = "$%&*!";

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
    char *buffer = nullptr; // null when it could not be had: lines go straight to the file
    size_t used = 0;
    const char *path = nullptr;
    int error = 0; // errno of the first failed write or close
};

constexpr size_t kOutputBufferSize = size_t{64} * 1024;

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

// The text and a line feed; false when the file refuses them.
bool write_line(Output &out, const char *text) {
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

// One line per field, then the separator line when `separated`.
Outcome write_row(Output &out, const CsvRow *row, bool separated, const Reason &reason) {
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

// Why CsvParser_getRow returned no row: the end of the input, or a failure,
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

// The first row of the parser's text, written to `out`.
Outcome write_first_row(Output &out, CsvParser *parser, const char *text, const Request &request) {
    Outcome outcome = kDone;
    CsvRow *row = CsvParser_getRow(parser);
    if (row != nullptr) {
        outcome = write_row(out, row, false, request.reason);
        release_row(row);
    } else if (!empty_text(text, request.options)) {
        request.reason.set(no_row_reason(parser));
        outcome = {3, CSV_STATUS_PARSE_ERROR};
    }
    return outcome;
}

// The output is opened (created or emptied) before the text is read; the
// options are checked before that.
Outcome convert_text(const char *output_path, const char *text, const char *delimiter,
                     const Request &request) {
    if (output_path == nullptr || text == nullptr || delimiter == nullptr) {
        return {1, CSV_STATUS_NULL_ARGUMENT};
    }
    if (output_path[0] == '\0') {
        return {1, CSV_STATUS_BLANK_FILE_NAME};
    }
    bool refused = false;
    CsvParser *parser = text_parser(text, delimiter, request.options, &refused);
    if (refused) {
        request.reason.set(CSV_ERROR_OPTIONS);
        return {1, CSV_STATUS_UNSUPPORTED_OPTIONS};
    }
    Output out;
    Outcome outcome = kDone;
    if (!open_output(out, output_path, request.reason)) {
        outcome = {1, CSV_STATUS_FAILED_TO_OPEN_OUTPUT};
    } else if (parser == nullptr) {
        request.reason.set(CSV_ERROR_OUT_OF_MEMORY);
        outcome = close_output(out, {3, CSV_STATUS_PARSE_ERROR}, request.reason);
    } else {
        outcome = close_output(out, write_first_row(out, parser, text, request), request.reason);
    }
    CsvParser_destroy(parser);
    return outcome;
}

// True when both paths name one file (through a symbolic or hard link too).
bool same_file(const char *output_path, const char *input_path) {
    struct stat input;
    struct stat output;
    return stat(input_path, &input) == 0 && stat(output_path, &output) == 0 &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// Every row of the parser's input, each closed by the separator line. The
// first row is read before the output is opened, so that an input that
// cannot be read leaves the output untouched.
Outcome write_all_rows(CsvParser *parser, const char *output_path, const Reason &reason) {
    CsvRow *row = CsvParser_getRow(parser);
    Outcome outcome = row != nullptr ? kDone : read_outcome(parser, reason);
    if (!succeeded(outcome)) {
        return outcome;
    }
    Output out;
    if (!open_output(out, output_path, reason)) {
        release_row(row);
        return {1, CSV_STATUS_FAILED_TO_OPEN_OUTPUT};
    }
    while (row != nullptr) {
        outcome = write_row(out, row, true, reason);
        release_row(row);
        row = succeeded(outcome) ? CsvParser_getRow(parser) : nullptr;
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
