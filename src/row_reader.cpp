// The row reader: turns the bytes of a file or a text into rows of fields.
//
// How to read this file: `RowReader::read` walks the input in two gears. A
// bulk scanner (find_special_*) skips over runs of ordinary bytes, which only
// ever get stored; every other byte goes through `handle_quote` and
// `end_field`, which hold the quoting rules. When a rule changes, change it
// there and keep the bulk path in step: a byte the rules treat specially must
// be in the scanner's set for the state it is special in.
#include "csv_internal.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

using csv::ParserBlock;

namespace {

constexpr size_t kFieldArrayStep = 64;
// Scratch buffers larger than this are handed over as the field itself, or
// released at the end of the call, so that one huge field does not stay pinned.
constexpr size_t kScratchKeep = size_t{64} * 1024;

// ------------------------------------------------------------------ inputs

// A text in memory. The window is the rest of the text; its NUL is the end.
struct TextInput {
    CsvParser *parser;
    const unsigned char *base;
    const unsigned char *p;
    const unsigned char *end;

    static constexpr bool nulIsData = false;
    static constexpr bool windowMoves = false; // the whole text is one window

    bool refill() { return false; }
    bool failed() const { return false; }
    void commit() { parser->textPosition = static_cast<int>(p - base); }
    // The position is only written when a row is complete: nothing to undo.
    void rewind_row() {}
};

// A stream. The window is what the stream has buffered already; consuming
// from it is what getc does, so ftell stays exact between calls.
struct StreamInput {
    FILE *file;
    const unsigned char *p = nullptr;
    const unsigned char *end = nullptr;
    const unsigned char *windowStart = nullptr;
    unsigned char single = 0; // a byte getc returned outside the buffer
    bool windowIsBuffer = false;
    int readError = 0;
    long consumed = 0; // bytes taken from the stream by this call

    static constexpr bool nulIsData = true;
    static constexpr bool windowMoves = true; // the buffer is refilled

    explicit StreamInput(FILE *stream) : file(stream) { take_buffer(); }

    void take_buffer() {
#if defined(__GLIBC__)
        p = windowStart = reinterpret_cast<const unsigned char *>(file->_IO_read_ptr);
        end = reinterpret_cast<const unsigned char *>(file->_IO_read_end);
        windowIsBuffer = true;
#else
        p = end = nullptr;
        windowIsBuffer = false;
#endif
    }

    void commit() {
#if defined(__GLIBC__)
        if (windowIsBuffer)
            file->_IO_read_ptr = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
#endif
    }

    // Puts back what this call took, where the stream can seek, so that the
    // row can be read again once memory is available.
    void rewind_row() {
        commit();
        consumed += p - windowStart;
        windowIsBuffer = false;
        p = end = windowStart = nullptr;
        if (consumed > 0)
            fseek(file, -consumed, SEEK_CUR);
    }

    // Makes the window non-empty; false at the end of the input or on error.
    bool refill() {
        commit();
        consumed += p - windowStart;
        errno = 0;
        int c = getc_unlocked(file);
        if (c == EOF) {
            if (ferror(file))
                readError = errno != 0 ? errno : EIO;
            p = end = windowStart = nullptr;
            windowIsBuffer = false;
            return false;
        }
#if defined(__GLIBC__)
        // getc took its byte from the buffer it just filled: step back onto it.
        if (file->_IO_read_ptr > file->_IO_read_base &&
            static_cast<unsigned char>(file->_IO_read_ptr[-1]) == c) {
            file->_IO_read_ptr--;
            take_buffer();
            return true;
        }
#endif
        single = static_cast<unsigned char>(c);
        p = windowStart = &single;
        end = p + 1;
        windowIsBuffer = false;
        return true;
    }

    bool failed() const {
        return readError != 0;
    }
};

// --------------------------------------------------------------- the row

// The row being built. Owns everything until `take` hands the row over.
class RowBuilder {
  public:
    bool start() {
        row_ = static_cast<CsvRow *>(malloc(sizeof(CsvRow)));
        if (row_ == nullptr)
            return false;
        row_->numFields = 0;
        row_->fields = static_cast<char **>(malloc(kFieldArrayStep * sizeof(char *)));
        if (row_->fields == nullptr) {
            free(row_);
            row_ = nullptr;
            return false;
        }
        return true;
    }

    int count() const { return row_->numFields; }

    void add(char *field) { row_->fields[row_->numFields++] = field; }

    // The array grows by 64 entries when a delimiter ends a field that fills
    // it. Returns false when memory runs out.
    bool make_room() {
        size_t used = static_cast<size_t>(row_->numFields);
        if (used % kFieldArrayStep != 0)
            return true;
        void *grown = realloc(row_->fields, (used + kFieldArrayStep) * sizeof(char *));
        if (grown == nullptr)
            return false;
        row_->fields = static_cast<char **>(grown);
        return true;
    }

    bool full() const { return row_->numFields > INT_MAX - static_cast<int>(kFieldArrayStep); }

    CsvRow *take() {
        CsvRow *row = row_;
        row_ = nullptr;
        return row;
    }

    ~RowBuilder() {
        if (row_ == nullptr)
            return;
        char **fields = row_->fields;
        CsvParser_destroy_row(row_);
        free(fields);
    }

  private:
    CsvRow *row_ = nullptr;
};

// ------------------------------------------------------------ the reader

enum class Failure { None, OutOfMemory, TooManyFields };

class RowReader {
  public:
    explicit RowReader(ParserBlock &block)
        : block_(block), delimiter_(static_cast<unsigned char>(block.record.delimiter)) {}

    ~RowReader() {
        if (block_.scratchSize > kScratchKeep) {
            free(block_.scratch);
            block_.scratch = nullptr;
            block_.scratchSize = 0;
        }
    }

    // One row, or null with the error text set.
    template <class Input> CsvRow *read(Input &in);

  private:
    // State of the field being built. Every field starts from all zeros.
    struct Field {
        size_t length = 0; // bytes stored
        // Where the stored bytes lie while they are one run of the input that
        // has not been copied yet; null once they are in the scratch buffer.
        const unsigned char *inPlace = nullptr;
        size_t firstNul = SIZE_MAX; // where a NUL byte was stored, if one was
        size_t quoteRun = 0;        // consecutive quotes seen
        bool quoted = false;        // inside a quoted section
        bool previousWasQuote = false;
    };

    bool store(const unsigned char *bytes, size_t n);
    bool append_to_scratch(const unsigned char *bytes, size_t n);
    bool move_to_scratch();
    bool store_ordinary(const unsigned char *bytes, size_t n);
    template <class Input> bool call_is_over(Input &in, unsigned char terminator, CsvRow *&result);
    void handle_quote();
    bool end_field();
    char *finished_field_text();
    template <class Input> CsvRow *fail(Input &in, Failure failure);

    ParserBlock &block_;
    const unsigned char delimiter_;
    RowBuilder row_;
    Field field_;
};

// Stores `n` bytes that lie at `bytes` in the input. A field that is one run
// of the input is copied only once, when it ends.
bool RowReader::store(const unsigned char *bytes, size_t n) {
    if (field_.inPlace != nullptr) {
        if (bytes == field_.inPlace + field_.length) {
            field_.length += n;
            return true;
        }
        if (!move_to_scratch())
            return false;
    } else if (field_.length == 0) {
        field_.inPlace = bytes;
        field_.length = n;
        return true;
    }
    return append_to_scratch(bytes, n);
}

// Copies the bytes stored in place into the scratch buffer: the run is not
// contiguous any more, or the input's window is about to change.
bool RowReader::move_to_scratch() {
    const unsigned char *bytes = field_.inPlace;
    size_t n = field_.length;
    field_.inPlace = nullptr;
    field_.length = 0;
    return append_to_scratch(bytes, n);
}

bool RowReader::append_to_scratch(const unsigned char *bytes, size_t n) {
    size_t needed = field_.length + n + 1; // one byte always left for the NUL
    if (needed < n)
        return false;
    if (needed > block_.scratchSize) {
        size_t size = block_.scratchSize < 64 ? 64 : block_.scratchSize;
        while (size < needed) {
            if (size > SIZE_MAX / 2)
                return false;
            size *= 2;
        }
        void *grown = realloc(block_.scratch, size);
        if (grown == nullptr)
            return false;
        block_.scratch = static_cast<char *>(grown);
        block_.scratchSize = size;
    }
    memcpy(block_.scratch + field_.length, bytes, n);
    field_.length += n;
    return true;
}

// Bytes that are data whatever the state: they end any run of quotes.
bool RowReader::store_ordinary(const unsigned char *bytes, size_t n) {
    field_.quoteRun = 0;
    field_.previousWasQuote = false;
    return store(bytes, n);
}

// A field has just ended at `terminator`. A line feed completes the row;
// otherwise the array must have room for the next field. True when the call
// is over, with `result` the row or null.
template <class Input>
[[gnu::always_inline]] inline bool RowReader::call_is_over(Input &in, unsigned char terminator,
                                                           CsvRow *&result) {
    if (terminator == '\n') {
        in.commit();
        result = row_.take();
        return true;
    }
    if (row_.full()) {
        result = fail(in, Failure::TooManyFields);
        return true;
    }
    if (!row_.make_room()) {
        result = fail(in, Failure::OutOfMemory);
        return true;
    }
    return false;
}

// A quote that is not the first byte of a field: a run of two stands for one
// quote and toggles the quoted section; the later quote of the pair replaces
// the earlier one, which was already stored.
void RowReader::handle_quote() {
    field_.quoteRun++;
    field_.quoted = field_.quoteRun % 2 == 0;
    if (field_.quoted)
        field_.length--;
}

// The text of the finished field as a block of its own: the stored bytes, less
// a quote just before the terminator, cut at a NUL byte.
char *RowReader::finished_field_text() {
    size_t length = field_.length;
    if (field_.previousWasQuote && length > 0)
        length--;
    if (field_.firstNul < length)
        length = field_.firstNul;
    const unsigned char *source = field_.inPlace;
    if (source == nullptr && length >= kScratchKeep) {
        // Hand the scratch buffer over rather than copy a huge field.
        char *text = block_.scratch;
        text[length] = 0;
        void *shrunk = realloc(text, length + 1);
        block_.scratch = nullptr;
        block_.scratchSize = 0;
        return shrunk != nullptr ? static_cast<char *>(shrunk) : text;
    }
    char *text = static_cast<char *>(malloc(length + 1));
    if (text == nullptr)
        return nullptr;
    if (source == nullptr)
        source = reinterpret_cast<const unsigned char *>(block_.scratch);
    if (length > 0)
        memcpy(text, source, length);
    text[length] = 0;
    return text;
}

bool RowReader::end_field() {
    char *text = finished_field_text();
    if (text == nullptr)
        return false;
    row_.add(text);
    field_ = Field{};
    return true;
}

template <class Input> CsvRow *RowReader::fail(Input &in, Failure failure) {
    if (failure == Failure::OutOfMemory)
        in.rewind_row();
    _CsvParser_setErrorMessage(&block_.record, failure == Failure::TooManyFields
                                                   ? "Row has too many fields"
                                                   : csv::kOutOfMemory);
    return nullptr;
}

template <class Input> CsvRow *RowReader::read(Input &in) {
    if (!row_.start())
        return fail(in, Failure::OutOfMemory);
    for (;;) {
        if (in.p == in.end) {
            if (Input::windowMoves && field_.inPlace != nullptr && !move_to_scratch())
                return fail(in, Failure::OutOfMemory);
            if (!in.refill())
                break;
        }
        const unsigned char *special = field_.quoted
                                           ? csv::find_special_quoted(in.p, in.end)
                                           : csv::find_special_unquoted(in.p, in.end, delimiter_);
        if (special != in.p) {
            const size_t n = static_cast<size_t>(special - in.p);
            const bool wholeField = !field_.quoted && field_.length == 0 && special != in.end &&
                                    (*special == delimiter_ || *special == '\n');
            if (wholeField) {
                // The common case: a plain field that lies in one piece.
                char *text = static_cast<char *>(malloc(n + 1));
                if (text == nullptr)
                    return fail(in, Failure::OutOfMemory);
                memcpy(text, in.p, n);
                text[n] = 0;
                row_.add(text);
                in.p = special + 1;
                CsvRow *result;
                if (call_is_over(in, *special, result))
                    return result;
                continue;
            }
            if (!store_ordinary(in.p, n))
                return fail(in, Failure::OutOfMemory);
            in.p = special;
            if (special == in.end)
                continue;
        }

        const unsigned char c = *in.p;
        if (c == 0 && !Input::nulIsData)
            break; // the text's terminator: the end of the input
        in.p++;
        if (c == '\r')
            continue; // carriage returns never reach a field
        if (c == '"') {
            if (field_.length == 0 && !field_.previousWasQuote) {
                field_.quoted = true; // opening quote, not stored
                field_.previousWasQuote = true;
                continue;
            }
            handle_quote();
            if (!store(in.p - 1, 1))
                return fail(in, Failure::OutOfMemory);
            field_.previousWasQuote = true;
            continue;
        }
        if (c == 0) {
            // A NUL byte in a file: stored, but the field's text ends there.
            if (field_.firstNul == SIZE_MAX)
                field_.firstNul = field_.length;
            if (!store_ordinary(in.p - 1, 1))
                return fail(in, Failure::OutOfMemory);
            continue;
        }
        // The delimiter or a line feed outside quotes: the field ends.
        if (!end_field())
            return fail(in, Failure::OutOfMemory);
        CsvRow *result;
        if (call_is_over(in, c, result))
            return result;
    }

    // The end of the input ends the row, whatever the quoting.
    if (in.failed())
        return nullptr;
    if (field_.length == 0 && row_.count() == 0) {
        in.commit();
        _CsvParser_setErrorMessage(&block_.record, "Reached EOF");
        return nullptr;
    }
    if (!end_field())
        return fail(in, Failure::OutOfMemory);
    in.commit();
    return row_.take();
}

// ------------------------------------------------------- opening a source

bool report(CsvParser *parser, const char *text) {
    _CsvParser_setErrorMessage(parser, text);
    return false;
}

bool open_input(ParserBlock &block) {
    CsvParser *parser = &block.record;
    errno = 0;
    FILE *file = fopen(parser->sourcePath, "r");
    if (file == nullptr) {
        csv::set_error_with_reason(parser, "Error opening CSV file for reading: %s : %s", errno);
        return false;
    }
    // fopen accepts a directory; reading it would then fail. Refuse it here.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(file);
        csv::set_error_with_reason(parser, "Error opening CSV file for reading: %s : %s", EISDIR);
        return false;
    }
    // A larger stream buffer means fewer read calls; the default stays if
    // the buffer cannot be had.
    constexpr size_t kStreamBufferSize = size_t{64} * 1024;
    if (block.streamBuffer == nullptr)
        block.streamBuffer = static_cast<char *>(malloc(kStreamBufferSize));
    if (block.streamBuffer != nullptr)
        setvbuf(file, block.streamBuffer, _IOFBF, kStreamBufferSize);
    parser->inputFile = file;
    return true;
}

// The checks before a row can be read, in the order they are reported.
bool ready_to_read(ParserBlock &block) {
    CsvParser *parser = &block.record;
    if (!parser->fromString && parser->sourcePath == nullptr)
        return report(parser, "Supplied CSV file path is NULL");
    if (parser->fromString && parser->sourceText == nullptr)
        return report(parser, "Supplied CSV string is NULL");
    if (parser->delimiter == 0)
        return report(parser, "Supplied delimiter is not supported");
    if (parser->fromString && block.textLength > static_cast<size_t>(INT_MAX))
        return report(parser, "Supplied CSV string is too long");
    if (!parser->fromString && parser->inputFile == nullptr)
        return open_input(block);
    return true;
}

CsvRow *read_text_row(ParserBlock &block) {
    CsvParser *parser = &block.record;
    size_t position =
        parser->textPosition < 0 ? block.textLength : static_cast<size_t>(parser->textPosition);
    if (position > block.textLength)
        position = block.textLength;
    const auto *base = reinterpret_cast<const unsigned char *>(parser->sourceText);
    TextInput in{parser, base, base + position, base + block.textLength};
    RowReader reader(block);
    return reader.read(in);
}

CsvRow *read_stream_row(ParserBlock &block) {
    CsvParser *parser = &block.record;
    StreamInput in(parser->inputFile);
    CsvRow *row;
    {
        RowReader reader(block);
        row = reader.read(in);
    }
    if (in.failed())
        csv::set_error_with_reason(parser, "Error reading CSV file: %s : %s", in.readError);
    return row;
}

} // namespace

void csv::set_error_with_reason(CsvParser *parser, const char *format, int error) {
    char reasonBuffer[256];
    const char *reason = strerror_r(error, reasonBuffer, sizeof reasonBuffer);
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

extern "C" {

CSV_API CsvRow *_CsvParser_getRow(CsvParser *parser) {
    if (parser == nullptr)
        return nullptr;
    ParserBlock &block = csv::block_of(parser);
    if (!ready_to_read(block))
        return nullptr;
    return parser->fromString ? read_text_row(block) : read_stream_row(block);
}

CSV_API CsvRow *CsvParser_getRow(CsvParser *parser) {
    if (parser == nullptr)
        return nullptr;
    if (parser->hasHeader && parser->headerRow == nullptr) {
        parser->headerRow = _CsvParser_getRow(parser);
        // Reading on would hand out the rows after a header that was never
        // read, and take the next row for the header later.
        if (parser->headerRow == nullptr)
            return nullptr;
    }
    return _CsvParser_getRow(parser);
}

CSV_API CsvRow *CsvParser_getHeader(CsvParser *parser) {
    if (parser == nullptr)
        return nullptr;
    if (!parser->hasHeader) {
        _CsvParser_setErrorMessage(
            parser, "Cannot supply header, as current CsvParser object does not support header");
        return nullptr;
    }
    if (parser->headerRow == nullptr)
        parser->headerRow = _CsvParser_getRow(parser);
    return parser->headerRow;
}

} // extern "C"
