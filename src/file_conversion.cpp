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
#include "conversion_output.h"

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
static_assert(sizeof(CSV_STATUS_UNSUPPORTED_THREADS) <= kStatusMessageSize);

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
