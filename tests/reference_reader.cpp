#include "reference_reader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

bool fail(CsvParser *parser, const char *text) {
    _CsvParser_setErrorMessage(parser, text);
    return false;
}

bool fail_with_errno(CsvParser *parser, const char *format, int error) {
    const char *reason = strerror(error);
    size_t size = strlen(format) + strlen(parser->sourcePath) + strlen(reason) + 1;
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr) {
        return fail(parser, "Out of memory");
    }
    snprintf(text, size, format, parser->sourcePath, reason);
    _CsvParser_setErrorMessage(parser, text);
    free(text);
    return false;
}

bool ready_to_read(CsvParser *parser) {
    if (!parser->fromString && parser->sourcePath == nullptr) {
        return fail(parser, "Supplied CSV file path is NULL");
    }
    if (parser->fromString && parser->sourceText == nullptr) {
        return fail(parser, "Supplied CSV string is NULL");
    }
    if (parser->delimiter == 0) {
        return fail(parser, "Supplied delimiter is not supported");
    }
    if (parser->fromString && parser->textPosition == 0 &&
        strlen(parser->sourceText) > static_cast<size_t>(INT_MAX)) {
        return fail(parser, "Supplied CSV string is too long");
    }
    if (!parser->fromString && parser->inputFile == nullptr) {
        errno = 0;
        FILE *file = fopen(parser->sourcePath, "r");
        if (file == nullptr) {
            return fail_with_errno(parser, "Error opening CSV file for reading: %s : %s", errno);
        }
        struct stat info;
        if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            fclose(file);
            return fail_with_errno(parser, "Error opening CSV file for reading: %s : %s", EISDIR);
        }
        parser->inputFile = file;
    }
    return true;
}

struct RowInProgress {
    CsvRow *row = nullptr;
    char *buffer = nullptr;

    void release() {
        if (row != nullptr) {
            for (int i = 0; i < row->numFields; ++i) {
                free(row->fields[i]);
            }
            free(row->fields);
            free(row);
        }
        free(buffer);
        row = nullptr;
        buffer = nullptr;
    }
};

CsvRow *out_of_memory(CsvParser *parser, RowInProgress &work) {
    work.release();
    fail(parser, "Out of memory");
    return nullptr;
}

} // namespace

extern "C" CsvRow *reference_read_row(CsvParser *parser) {
    if (parser == nullptr || !ready_to_read(parser)) {
        return nullptr;
    }

    RowInProgress work;
    work.row = static_cast<CsvRow *>(malloc(sizeof(CsvRow)));
    if (work.row == nullptr) {
        return out_of_memory(parser, work);
    }
    work.row->numFields = 0;
    work.row->fields = static_cast<char **>(malloc(64 * sizeof(char *)));
    if (work.row->fields == nullptr) {
        free(work.row);
        work.row = nullptr;
        return out_of_memory(parser, work);
    }
    size_t bufferSize = 64;
    work.buffer = static_cast<char *>(malloc(bufferSize));
    if (work.buffer == nullptr) {
        return out_of_memory(parser, work);
    }

    size_t length = 0;
    size_t fieldIndex = 0;
    int quoted = 0;
    size_t quoteRun = 0;
    int previousWasQuote = 0;
    int atEnd = 0;
    size_t arrayGrowths = 0;
    const unsigned char delimiter = static_cast<unsigned char>(parser->delimiter);

    for (;;) {
        // Step 1: the next byte.
        int c;
        bool endOfInput;
        if (parser->fromString) {
            c = static_cast<unsigned char>(parser->sourceText[parser->textPosition]);
            endOfInput = c == 0;
            if (!endOfInput) {
                parser->textPosition++;
            }
        } else {
            c = fgetc(parser->inputFile);
            endOfInput = c == EOF;
            if (endOfInput && ferror(parser->inputFile)) {
                int error = errno;
                work.release();
                fail_with_errno(parser, "Error reading CSV file: %s : %s", error);
                return nullptr;
            }
        }
        // Step 2: end of input ends the row.
        if (endOfInput) {
            if (length == 0 && fieldIndex == 0) {
                work.release();
                fail(parser, "Reached EOF");
                return nullptr;
            }
            c = '\n';
            atEnd = 1;
        }
        // Step 3: carriage returns never reach a field.
        if (c == '\r') {
            continue;
        }
        // Step 4: quotes.
        if (length == 0 && previousWasQuote == 0) {
            if (c == '"') {
                quoted = 1;
                previousWasQuote = 1;
                continue;
            }
        } else if (c == '"') {
            quoteRun++;
            quoted = quoteRun % 2 == 0;
            if (quoted) {
                length--;
            }
        } else {
            quoteRun = 0;
        }
        // Step 5: field end, or store the byte.
        if (atEnd || ((c == delimiter || c == '\n') && !quoted)) {
            size_t textLength = length;
            if (previousWasQuote && textLength > 0) {
                textLength--;
            }
            work.buffer[textLength] = 0;
            size_t copyLength = strlen(work.buffer);
            char *field = static_cast<char *>(malloc(textLength + 1));
            if (field == nullptr) {
                return out_of_memory(parser, work);
            }
            memcpy(field, work.buffer, copyLength + 1);
            work.row->fields[fieldIndex] = field;
            work.row->numFields++;
            free(work.buffer);
            work.buffer = nullptr;
            if (c == '\n') {
                CsvRow *row = work.row;
                work.row = nullptr;
                return row;
            }
            if (work.row->numFields % 64 == 0) {
                size_t entries = (arrayGrowths + 2) * 64;
                if (entries > static_cast<size_t>(INT_MAX)) {
                    work.release();
                    fail(parser, "Row has too many fields");
                    return nullptr;
                }
                void *grown = realloc(work.row->fields, entries * sizeof(char *));
                if (grown == nullptr) {
                    return out_of_memory(parser, work);
                }
                work.row->fields = static_cast<char **>(grown);
                arrayGrowths++;
            }
            bufferSize = 64;
            work.buffer = static_cast<char *>(malloc(bufferSize));
            if (work.buffer == nullptr) {
                return out_of_memory(parser, work);
            }
            length = 0;
            quoted = 0;
            fieldIndex++;
        } else {
            work.buffer[length++] = static_cast<char>(c);
            if (length == bufferSize - 1) {
                bufferSize *= 2;
                void *grown = realloc(work.buffer, bufferSize);
                if (grown == nullptr) {
                    return out_of_memory(parser, work);
                }
                work.buffer = static_cast<char *>(grown);
            }
        }
        // Step 6.
        previousWasQuote = c == '"';
    }
}

extern "C" CsvRow *reference_get_row(CsvParser *parser) {
    if (parser == nullptr) {
        return nullptr;
    }
    if (parser->hasHeader && parser->headerRow == nullptr) {
        parser->headerRow = reference_read_row(parser);
        if (parser->headerRow == nullptr) {
            return nullptr;
        }
    }
    return reference_read_row(parser);
}

extern "C" void reference_free_row(CsvRow *row) {
    if (row == nullptr) {
        return;
    }
    char **fields = CsvParser_getFields(row);
    CsvParser_destroy_row(row);
    free(fields);
}
