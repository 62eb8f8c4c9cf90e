// Opening a parser's source, and the texts of its failures.
#include "csv_internal.h"
#include "read_row.h"
#include "system_reason.h"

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
    bool owned = false;
    const char *text = text_with_system_reason(
        format, parser->sourcePath != nullptr ? parser->sourcePath : "", error, &owned);
    _CsvParser_setErrorMessage(parser, text != nullptr ? text : kOutOfMemory);
    if (owned) {
        free(const_cast<char *>(text));
    }
}
