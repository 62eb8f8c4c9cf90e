// Opening a parser's source, and the texts of its failures.
#include "csv_internal.h"
#include "interrupted_calls.h"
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
    FILE *file = csv::open_stream(parser->sourcePath, "r");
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
    // A part's parser reads the file that was split, from its part's start.
    if (block.part != nullptr) {
        if (!csv::part_file_unchanged(block, file)) {
            fclose(file);
            csv::set_part_changed_error(parser);
            return false;
        }
        block.part->checked_at = block.part->start;
        if (fseeko(file, static_cast<off_t>(block.part->start), SEEK_SET) != 0) {
            const int error = errno;
            fclose(file);
            csv::set_error_with_reason(parser, CSV_ERROR_READING_FORMAT, error);
            return false;
        }
    }
    // A larger stream buffer means fewer read calls, and fewer rows cut by
    // the buffer's end, which the view's block reader leaves to the general
    // reader: with rows of a few KiB (long text fields), a tenth of the rows
    // at 64 KiB, a fortieth at 256 KiB. No larger: 1 MiB was no faster, its
    // bytes out of the processor's L2 by the time they are read after the
    // kernel's copy. The default stays if the buffer cannot be had.
    // The stream is read in whole buffers from where reading starts: the
    // file's start, or the part's.
    constexpr size_t kStreamBufferSize = size_t{256} * 1024;
    if (block.stream_buffer == nullptr) {
        block.stream_buffer =
            static_cast<char *>(malloc(kStreamBufferSize + csv::kReadBufferSlack));
    }
    if (block.stream_buffer != nullptr) {
        const long long first = block.part != nullptr ? block.part->start : 0;
        setvbuf(file, csv::read_buffer_in(block.stream_buffer, first), _IOFBF, kStreamBufferSize);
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

bool csv::identity_of(int descriptor, FileIdentity &identity) {
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        return false;
    }
    identity.device = static_cast<unsigned long long>(info.st_dev);
    identity.inode = static_cast<unsigned long long>(info.st_ino);
    identity.size = static_cast<long long>(info.st_size);
    identity.modified_seconds = static_cast<long long>(info.st_mtim.tv_sec);
    identity.modified_nanoseconds = static_cast<long long>(info.st_mtim.tv_nsec);
    return true;
}

bool csv::part_file_unchanged(ParserBlock &block, FILE *file) {
    FileIdentity now{};
    if (!identity_of(fileno(file), now) || !(now == block.part->file)) {
        block.part->changed = true;
        return false;
    }
    return true;
}

void csv::set_part_changed_error(CsvParser *parser) {
    const char *path = parser->sourcePath != nullptr ? parser->sourcePath : "";
    const int length = snprintf(nullptr, 0, CSV_ERROR_CHANGED_FORMAT, path);
    char *text =
        length >= 0 ? static_cast<char *>(malloc(static_cast<size_t>(length) + 1)) : nullptr;
    if (text == nullptr) {
        _CsvParser_setErrorMessage(parser, kOutOfMemory);
        return;
    }
    snprintf(text, static_cast<size_t>(length) + 1, CSV_ERROR_CHANGED_FORMAT, path);
    _CsvParser_setErrorMessage(parser, text);
    free(text);
}
