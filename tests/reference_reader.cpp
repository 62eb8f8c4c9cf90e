/*
 * Reads one CSV row per call with a byte-at-a-time state machine and returns it as a malloc'd
 * record that the caller releases. A read first checks the parser and opens its file if needed,
 * may drop a byte-order mark, then takes bytes until a line feed outside quotes or the end of
 * input completes the row. Options, counters and positions live in a table keyed by the parser's
 * address, while stream, text position and error text stay in the parser. Options must be set
 * before the first read that reaches the input.
 */
#include "reference_reader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace {

// Any bit outside this mask makes reference_set_options refuse the whole value.
constexpr unsigned kKnownOptions = CSV_SKIP_BOM | CSV_STRICT_QUOTES | CSV_STRICT_FIELD_COUNT;
// Unsigned, so that the bytes compare equal to the 0 to 255 values that next_byte returns.
const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

// What the reference keeps beside each parser for the options and positions:
// counts of what it has taken from the input so far.
struct Extras {
    unsigned options = 0;
    // Set even if that read then fails; from here on the options are fixed and a row position can
    // be asked for.
    bool started = false;    // a read has reached the input
    // Dropped carriage returns and a dropped byte-order mark count too, so this is a true offset
    // into the input.
    long long offset = 0;    // bytes taken from the input
    long long lineFeeds = 0; // line feeds among them
    // A row lost to a read error or to lack of memory is not counted.
    long long rows = 0;      // rows finished: handed out or refused
    // -1 until a row is finished; a header row counts as the first.
    int expectedFields = -1; // CSV_STRICT_FIELD_COUNT: the first row's count
    // The byte counts from 0, line and row from 1.
    CsvPosition rowStart = {0, 0, 0};
    bool openAtEnd = false;
    CsvPosition openQuote = {0, 0, 0};
    // Bytes the byte-order-mark check took from a stream that turned out to
    // be data: they are read again before the stream.
    unsigned char pending[3] = {0, 0, 0};
    int pendingCount = 0;
    // Bytes wait to be read again while this is below pendingCount.
    int pendingNext = 0;
};

// Map nodes do not move, so a reference to one parser's entry stays valid while entries for others
// come and go.
std::map<const CsvParser *, Extras> &extras_table() {
    static std::map<const CsvParser *, Extras> table;
    return table;
}

// Creates an entry with default values if the parser has none.
Extras &extras_of(const CsvParser *parser) {
    return extras_table()[parser];
}

// Looks up without creating, so asking for a position does not make a parser count as kept.
const Extras *find_extras(const CsvParser *parser) {
    auto found = extras_table().find(parser);
    return found == extras_table().end() ? nullptr : &found->second;
}

bool fail(CsvParser *parser, const char *text) {
    _CsvParser_setErrorMessage(parser, text);
    return false;
}

// The format must hold two %s, for the path and then the reason. The error number comes in as an
// argument because later calls may change errno.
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

// Runs before each row. The order of the checks decides which message wins when several apply, and
// none of them marks the input as reached.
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
    // Measured only at position 0, so later rows do not scan the whole text again.
    if (parser->fromString && parser->textPosition == 0 &&
        strlen(parser->sourceText) > static_cast<size_t>(INT_MAX)) {
        return fail(parser, "Supplied CSV string is too long");
    }
    // The file is opened by the first read, not earlier. A failed open leaves inputFile null, so
    // the next read tries again.
    if (!parser->fromString && parser->inputFile == nullptr) {
        errno = 0;
        FILE *file = fopen(parser->sourcePath, "r");
        if (file == nullptr) {
            return fail_with_errno(parser, "Error opening CSV file for reading: %s : %s", errno);
        }
        struct stat info;
        // fopen can succeed on a directory in read mode; without this check the failure would show
        // up only as a read error.
        if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
            fclose(file);
            return fail_with_errno(parser, "Error opening CSV file for reading: %s : %s", EISDIR);
        }
        parser->inputFile = file;
    }
    return true;
}

// Owns what a read has allocated until the row is handed out. There is no destructor, so each
// failure path must call release itself.
struct RowInProgress {
    CsvRow *row = nullptr;
    char *buffer = nullptr;

    void release() {
        if (row != nullptr) {
            // numFields goes up only after a field pointer is stored, so this loop meets no unset
            // entry.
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

// Step 1 of the loop: the next byte, or EOF at the end of the input (the
// text's NUL, the stream's end or a read error, which *readError tells).
int next_byte(CsvParser *parser, Extras &extras, int *readError) {
    *readError = 0;
    if (extras.pendingNext < extras.pendingCount) {
        return extras.pending[extras.pendingNext++];
    }
    if (parser->fromString) {
        // The cast keeps byte 0xFF from turning into a negative value that looks like EOF.
        int c = static_cast<unsigned char>(parser->sourceText[parser->textPosition]);
        // The position stays on the NUL, so each later read meets the end again.
        if (c == 0) {
            return EOF;
        }
        parser->textPosition++;
        return c;
    }
    // Cleared so that an old error number is not reported; EIO stands in if the failed read sets
    // none.
    errno = 0;
    int c = fgetc(parser->inputFile);
    if (c == EOF && ferror(parser->inputFile)) {
        *readError = errno != 0 ? errno : EIO;
    }
    return c;
}

// CSV_SKIP_BOM, before the first byte of the input: EF BB BF is dropped; the
// bytes of a mark that breaks off are data, read again by the loop. False on
// a read error.
bool skip_byte_order_mark(CsvParser *parser, Extras &extras, int *readError) {
    // With both at 0, next_byte below takes its bytes from the stream itself.
    extras.pendingCount = extras.pendingNext = 0;
    if (parser->fromString) {
        // The comparison stops at the text's NUL, so a text shorter than three bytes is not read
        // past its end.
        if (strncmp(parser->sourceText, reinterpret_cast<const char *>(kBom), 3) == 0) {
            parser->textPosition += 3;
            extras.offset += 3;
        }
        return true;
    }
    int taken = 0;
    while (taken < 3) {
        int c = next_byte(parser, extras, readError);
        if (c == EOF) {
            break;
        }
        // Stored before it is compared, so the byte that breaks the match is kept as data: EF BB
        // 41 leaves all three bytes pending.
        extras.pending[taken++] = static_cast<unsigned char>(c);
        if (c != kBom[taken - 1]) {
            break;
        }
    }
    if (*readError != 0) {
        extras.offset += taken; // taken from the stream, and lost with the row
        return false;
    }
    if (taken == 3 && memcmp(extras.pending, kBom, 3) == 0) {
        extras.offset += 3;
    } else {
        // The offset is left alone here, because the main loop counts these bytes when it reads
        // them again.
        extras.pendingCount = taken;
    }
    return true;
}

// A complete row: handed out, or refused by CSV_STRICT_FIELD_COUNT when its
// count differs from the first row's. Either way the row is finished.
CsvRow *finish_row(CsvParser *parser, Extras &extras, RowInProgress &work) {
    // Counted before the check, so a refused row uses up its number and the next row gets the
    // following one.
    extras.rows++;
    const int count = work.row->numFields;
    if (extras.expectedFields < 0) {
        extras.expectedFields = count;
    }
    if ((extras.options & CSV_STRICT_FIELD_COUNT) && count != extras.expectedFields) {
        work.release();
        char text[128];
        snprintf(text, sizeof text, CSV_ERROR_FIELD_COUNT_FORMAT, extras.rowStart.row, count,
                 extras.expectedFields, extras.rowStart.line);
        fail(parser, text);
        return nullptr;
    }
    CsvRow *row = work.row;
    // Ownership passes to the caller; the scratch buffer was already freed when the last field was
    // copied.
    work.row = nullptr;
    return row;
}

} // namespace

extern "C" CsvRow *reference_read_row(CsvParser *parser) {
    if (parser == nullptr || !ready_to_read(parser)) {
        return nullptr;
    }

    // The input is reached: where this row begins, after a byte-order mark.
    Extras &extras = extras_of(parser);
    extras.started = true;
    extras.openAtEnd = false;
    int readError = 0;
    extras.rowStart = {extras.offset, extras.lineFeeds + 1, extras.rows + 1};
    // Offset 0 limits the check to the very start of the input, so the same three bytes further on
    // are data.
    if ((extras.options & CSV_SKIP_BOM) && extras.offset == 0) {
        if (!skip_byte_order_mark(parser, extras, &readError)) {
            fail_with_errno(parser, "Error reading CSV file: %s : %s", readError);
            return nullptr;
        }
        extras.rowStart.byte = extras.offset; // past a mark that was dropped
    }
    CsvPosition quoteOpened = {0, 0, 0}; // the quote that last set `quoted`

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
    // Counts quotes since the last other byte, without the opening one: an odd count closes the
    // section, an even one opens it again.
    size_t quoteRun = 0;
    int previousWasQuote = 0;
    int atEnd = 0;
    size_t arrayGrowths = 0;
    // Unsigned to match c, so that a delimiter such as 0xFE is recognised.
    const unsigned char delimiter = static_cast<unsigned char>(parser->delimiter);

    for (;;) {
        // Step 1: the next byte, and where it lies.
        int c = next_byte(parser, extras, &readError);
        const bool endOfInput = c == EOF;
        if (endOfInput && readError != 0) {
            work.release();
            fail_with_errno(parser, "Error reading CSV file: %s : %s", readError);
            return nullptr;
        }
        // Taken before the counters move, so it is the position of this byte itself.
        const CsvPosition here = {extras.offset, extras.lineFeeds + 1, extras.rows + 1};
        if (!endOfInput) {
            extras.offset++;
            if (c == '\n') {
                extras.lineFeeds++;
            }
        }
        // Step 2: end of input ends the row. Inside a quoted section the
        // section is open at the end, which CSV_STRICT_QUOTES refuses.
        if (endOfInput) {
            if (quoted) {
                extras.openAtEnd = true;
                extras.openQuote = quoteOpened;
            }
            // Tested before the check for an empty row, so under this option a lone quote is
            // reported as unterminated and not as the end of input.
            if (quoted && (extras.options & CSV_STRICT_QUOTES)) {
                work.release();
                extras.rows++;
                char text[128];
                snprintf(text, sizeof text, CSV_ERROR_UNTERMINATED_QUOTE_FORMAT, quoteOpened.line,
                         quoteOpened.byte);
                fail(parser, text);
                return nullptr;
            }
            // Nothing stored and no earlier field means there is no row. After "a," fieldIndex is
            // 1, so a last empty field is still returned.
            if (length == 0 && fieldIndex == 0) {
                work.release();
                // No row: the position is the end of the input.
                extras.rowStart.byte = extras.offset;
                extras.rowStart.line = extras.lineFeeds + 1;
                fail(parser, "Reached EOF");
                return nullptr;
            }
            // Posing as a line feed sends the last row through the normal field end; atEnd forces
            // that end even inside quotes.
            c = '\n';
            atEnd = 1;
        }
        // Step 3: carriage returns never reach a field.
        if (c == '\r') {
            // Skips step 6 as well, so quotes on both sides of a carriage return still form a
            // pair: "a"\r"b" gives a"b.
            continue;
        }
        // Step 4: quotes.
        if (length == 0 && previousWasQuote == 0) {
            if (c == '"') {
                quoted = 1;
                quoteOpened = here;
                // Set by hand because continue skips step 6. Otherwise the second quote of ""
                // would be taken for another opening quote.
                previousWasQuote = 1;
                continue;
            }
        } else if (c == '"') {
            quoteRun++;
            quoted = quoteRun % 2 == 0;
            if (quoted) {
                // Step 5 now stores this quote over the previous one, so a pair leaves one. For
                // "a""b" the buffer goes a, a", a", a"b, a"b" and the field end drops the last
                // quote.
                length--;
                // In "a""b the open quote is therefore the one at byte 3, not byte 0.
                quoteOpened = here;
            }
        } else {
            quoteRun = 0;
        }
        // Step 5: field end, or store the byte.
        if (atEnd || ((c == delimiter || c == '\n') && !quoted)) {
            size_t textLength = length;
            // A closing quote was stored like data and is taken off here. The length test covers a
            // lone quote as last field, where nothing was stored.
            if (previousWasQuote && textLength > 0) {
                textLength--;
            }
            work.buffer[textLength] = 0;
            // A file may hold NUL bytes; the copy ends at the first one, though the allocation
            // covers the full length.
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
                return finish_row(parser, extras, work);
            }
            // The array is full at each multiple of 64: it grows to 128 entries after 64 fields
            // and to 192 after 128, before the next field needs its slot.
            if (work.row->numFields % 64 == 0) {
                size_t entries = (arrayGrowths + 2) * 64;
                if (entries > static_cast<size_t>(INT_MAX)) {
                    work.release();
                    fail(parser, "Row has too many fields");
                    return nullptr;
                }
                void *grown = realloc(work.row->fields, entries * sizeof(char *));
                // A failed realloc leaves the old array in place, still owned by work, so release
                // can free it.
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
            // Growing one byte early keeps room for the terminator written at the field end.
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
    // As long as no header has been read, each call tries for it first; a file with only a header
    // stores it and then returns null from the second read.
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
    // Fetched first, because the row cannot be used once it has been destroyed.
    char **fields = CsvParser_getFields(row);
    CsvParser_destroy_row(row);
    free(fields);
}

extern "C" int reference_set_options(CsvParser *parser, unsigned int options) {
    if (parser == nullptr || (options & ~kKnownOptions) != 0) {
        return 1;
    }
    Extras &extras = extras_of(parser);
    // A read that failed before reaching the input, such as a failed open, does not block this.
    if (extras.started) {
        return 1;
    }
    extras.options = options;
    return 0;
}

extern "C" int reference_row_position(const CsvParser *parser, CsvPosition *position) {
    const Extras *extras = parser != nullptr ? find_extras(parser) : nullptr;
    // On a 0 return the caller's position is left untouched.
    if (extras == nullptr || !extras->started || position == nullptr) {
        return 0;
    }
    *position = extras->rowStart;
    return 1;
}

extern "C" int reference_open_quote_position(const CsvParser *parser, CsvPosition *position) {
    const Extras *extras = parser != nullptr ? find_extras(parser) : nullptr;
    // The next read that reaches the input clears this flag, so the answer belongs to the latest
    // such read.
    if (extras == nullptr || !extras->openAtEnd || position == nullptr) {
        return 0;
    }
    *position = extras->openQuote;
    return 1;
}

extern "C" void reference_destroy(CsvParser *parser) {
    // Erasing a parser that has no entry does nothing, so one that was never read can be released
    // here too.
    extras_table().erase(parser);
    CsvParser_destroy(parser);
}

extern "C" size_t reference_parsers_kept(void) {
    return extras_table().size();
}
