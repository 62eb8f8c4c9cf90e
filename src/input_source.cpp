// Opening a parser's source, and the texts of its failures.
#include "csv_internal.h"
#include "read_row.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

using csv::ParserBlock;

namespace {

bool report(CsvParser *parser, const char *text) {
    _CsvParser_setErrorMessage(parser, text);
    return false;
}

bool open_input(ParserBlock &block) {
    CsvParser *parser = &block.record;
    errno = 0;
    FILE *file = fopen(parser->sourcePath, "r");
    if (file == nullptr) {
        csv::set_error_with_reason(parser, CSV_ERROR_OPENING_FORMAT, errno);
        return false;
    }
    // fopen accepts a directory; reading it would then fail. Refuse it here.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(file);
        csv::set_error_with_reason(parser, CSV_ERROR_OPENING_FORMAT, EISDIR);
        return false;
    }
    // A larger stream buffer means fewer read calls; the default stays if
    // the buffer cannot be had.
    constexpr size_t kStreamBufferSize = size_t{64} * 1024;
    if (block.stream_buffer == nullptr) {
        block.stream_buffer = static_cast<char *>(malloc(kStreamBufferSize));
    }
    if (block.stream_buffer != nullptr) {
        setvbuf(file, block.stream_buffer, _IOFBF, kStreamBufferSize);
    }
    parser->inputFile = file;
    return true;
}

// strerror_r comes in two forms: the GNU one returns the text (which may or
// may not be in the buffer), the XSI one (musl; glibc without _GNU_SOURCE)
// fills the buffer and returns 0 or an error number.
[[maybe_unused]] const char *reason_from(const char *gnu_text, char * /*buffer*/, size_t /*size*/,
                                         int /*error*/) {
    return gnu_text;
}

[[maybe_unused]] const char *reason_from(int xsi_result, char *buffer, size_t size, int error) {
    if (xsi_result != 0) {
        snprintf(buffer, size, "Unknown error %d", error);
    }
    return buffer;
}

} // namespace

[[gnu::noinline]] bool csv::reading::check_and_open_input(ParserBlock &block) {
    CsvParser *parser = &block.record;
    if (!parser->fromString && parser->sourcePath == nullptr) {
        return report(parser, CSV_ERROR_NULL_PATH);
    }
    if (parser->fromString && parser->sourceText == nullptr) {
        return report(parser, CSV_ERROR_NULL_TEXT);
    }
    if (parser->delimiter == 0) {
        return report(parser, CSV_ERROR_DELIMITER);
    }
    if (parser->fromString && block.text_length > static_cast<size_t>(INT_MAX)) {
        return report(parser, CSV_ERROR_TEXT_TOO_LONG);
    }
    if (!parser->fromString && parser->inputFile == nullptr) {
        return open_input(block);
    }
    return true;
}

void csv::set_error_with_reason(CsvParser *parser, const char *format, int error) {
    char buffer[256];
    const char *reason =
        reason_from(strerror_r(error, buffer, sizeof buffer), buffer, sizeof buffer, error);
    const char *path = parser->sourcePath != nullptr ? parser->sourcePath : "";
    int needed = snprintf(nullptr, 0, format, path, reason);
    if (needed < 0) {
        _CsvParser_setErrorMessage(parser, format);
        return;
    }
    char *text = static_cast<char *>(malloc(static_cast<size_t>(needed) + 1));
    if (text == nullptr) {
        _CsvParser_setErrorMessage(parser, kOutOfMemory);
        return;
    }
    snprintf(text, static_cast<size_t>(needed) + 1, format, path, reason);
    _CsvParser_setErrorMessage(parser, text);
    free(text);
}
