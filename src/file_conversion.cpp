// parseCSVToFile and parseCSVFileToFile: CSV fields written to a text file,
// one field per line, line feeds escaped.
//
// parseCSVFileToFile never puts its input at risk: it refuses an output that
// is the input file itself, and it reads the first row (which opens the
// input) before the output is opened, so an unreadable input leaves the
// output alone. Every write and the final close are checked.
#include "CSV.h"
#include "convenience.h"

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

// The output file. Lines are gathered in a buffer of our own and written in
// large pieces: a conversion writes millions of short lines, and one stdio
// call per line costs more than the reading does.
struct Output {
    FILE *file = nullptr;
    char *buffer = nullptr; // null when it could not be had: lines go straight to the file
    size_t used = 0;
};

constexpr size_t kOutputBufferSize = size_t{64} * 1024;

bool open_output(Output &out, const char *path) {
    out.file = std::fopen(path, "w");
    if (out.file == nullptr) {
        return false;
    }
    out.buffer = static_cast<char *>(std::malloc(kOutputBufferSize));
    return true;
}

bool write_bytes(FILE *file, const char *bytes, size_t length) {
    return std::fwrite(bytes, 1, length, file) == length;
}

bool flush_output(Output &out) {
    bool written = write_bytes(out.file, out.buffer, out.used);
    out.used = 0;
    return written;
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
        return write_bytes(out.file, text, length) && std::fputc('\n', out.file) != EOF;
    }
    std::memcpy(out.buffer + out.used, text, length);
    out.buffer[out.used + length] = '\n';
    out.used += length + 1;
    return true;
}

// One line per field, then the separator line when `separated`.
Outcome write_row(Output &out, const CsvRow *row, bool separated) {
    char **fields = CsvParser_getFields(row);
    for (int i = 0; i < CsvParser_getNumFields(row); ++i) {
        char *owned = nullptr;
        const char *field = escaped_field(fields[i], &owned);
        if (field == nullptr) {
            return {3, CSV_STATUS_ESCAPING_ERROR};
        }
        bool written = write_line(out, field);
        std::free(owned);
        if (!written) {
            return {1, CSV_STATUS_ERROR_WRITING_OUTPUT};
        }
    }
    if (separated && !write_line(out, kRowSeparator)) {
        return {1, CSV_STATUS_ERROR_WRITING_OUTPUT};
    }
    return kDone;
}

// Closes the output; a failed close (the buffered bytes not written) counts
// as a failed write unless an earlier failure is already being reported.
Outcome close_output(Output &out, Outcome outcome) {
    bool flushed = out.buffer == nullptr || flush_output(out);
    bool closed = std::fclose(out.file) == 0 && flushed;
    std::free(out.buffer);
    if (succeeded(outcome) && !closed) {
        return {1, CSV_STATUS_ERROR_WRITING_OUTPUT};
    }
    return outcome;
}

// Why CsvParser_getRow returned no row: the end of the input, or a failure.
Outcome read_outcome(const CsvParser *parser) {
    const char *error = CsvParser_getErrorMessage(parser);
    if (error == nullptr) {
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    if (std::strcmp(error, CSV_ERROR_REACHED_EOF) == 0) {
        return kDone;
    }
    if (starts_with(error, CSV_ERROR_OPENING_PREFIX)) {
        return {1, CSV_STATUS_FAILED_TO_OPEN_INPUT};
    }
    if (starts_with(error, CSV_ERROR_READING_PREFIX)) {
        return {3, CSV_STATUS_FAILED_TO_READ_INPUT};
    }
    return {3, CSV_STATUS_PARSE_ERROR};
}

// The first row of `text`, written to `out`.
Outcome write_first_row(Output &out, const char *text, const char *delimiter) {
    CsvParser *parser = CsvParser_new_from_string(text, delimiter, 0);
    if (parser == nullptr) {
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    Outcome outcome = kDone;
    CsvRow *row = CsvParser_getRow(parser);
    if (row != nullptr) {
        outcome = write_row(out, row, false);
        release_row(row);
    } else if (text[0] != '\0') {
        outcome = {3, CSV_STATUS_PARSE_ERROR};
    }
    CsvParser_destroy(parser);
    return outcome;
}

Outcome convert_text(const char *output_path, const char *text, const char *delimiter) {
    if (output_path == nullptr || text == nullptr || delimiter == nullptr) {
        return {1, CSV_STATUS_NULL_ARGUMENT};
    }
    if (output_path[0] == '\0') {
        return {1, CSV_STATUS_BLANK_FILE_NAME};
    }
    Output out;
    if (!open_output(out, output_path)) {
        return {1, CSV_STATUS_FAILED_TO_OPEN_OUTPUT};
    }
    return close_output(out, write_first_row(out, text, delimiter_or_comma(delimiter)));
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
Outcome write_all_rows(CsvParser *parser, const char *output_path) {
    CsvRow *row = CsvParser_getRow(parser);
    Outcome outcome = row != nullptr ? kDone : read_outcome(parser);
    if (!succeeded(outcome)) {
        return outcome;
    }
    Output out;
    if (!open_output(out, output_path)) {
        release_row(row);
        return {1, CSV_STATUS_FAILED_TO_OPEN_OUTPUT};
    }
    while (row != nullptr) {
        outcome = write_row(out, row, true);
        release_row(row);
        row = succeeded(outcome) ? CsvParser_getRow(parser) : nullptr;
    }
    if (succeeded(outcome)) {
        outcome = read_outcome(parser);
    }
    return close_output(out, outcome);
}

Outcome convert_file(const char *output_path, const char *input_path, const char *delimiter) {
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
        return {3, CSV_STATUS_PARSE_ERROR};
    }
    Outcome outcome = write_all_rows(parser, output_path);
    CsvParser_destroy(parser);
    return outcome;
}

} // namespace

extern "C" {

CSV_API int parseCSVToFile(const char *outputPath, const char *text, const char *delimiter,
                           char *statusMessage) {
    if (statusMessage == nullptr) {
        return 1;
    }
    report(statusMessage, kDone);
    return report(statusMessage, convert_text(outputPath, text, delimiter));
}

CSV_API int parseCSVFileToFile(const char *outputPath, const char *inputPath, const char *delimiter,
                               char *statusMessage) {
    if (statusMessage == nullptr) {
        return 1;
    }
    report(statusMessage, kDone);
    return report(statusMessage, convert_file(outputPath, inputPath, delimiter));
}

} // extern "C"
