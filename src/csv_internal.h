// Internal declarations shared by the library's source files and its tests.
#pragma once

#include "CSV.h"
#include "byte_classes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace csv {

struct RowView;

// A row the view's reader of whole rows took (the kernels' `read_view_block`):
// the byte after its line feed, its field count, the bytes of the view's
// buffer it fills, and how many of its input bytes were read as blocks inside
// quoted fields, with no field end (what makes a long row cheap for the block
// reader). A row the block reader declines only for running past the window
// has `past_window` set; the index would decline it too.
struct ViewBlockRow {
    const unsigned char *next;
    int fields;
    size_t used;
    size_t quoted_bytes;
    bool past_window;
};

// Reads the row that starts at `p` into the view (row_view_storage.h tells
// how it is laid out) when the row ends at a LF before `end` and within what
// one structural index holds (view_from_index.h); false otherwise, with
// nothing taken. The delimiter is none of '"', CR, LF and NUL; a NUL in
// [p, end) is data (a file's), which ends its field's text.
using ViewBlockReader = bool (*)(RowView &view, const unsigned char *p, const unsigned char *end,
                                 unsigned char delimiter, ViewBlockRow &row);

// The view's structural index (structural_index.h) of a window of the input
// that starts at a row: the offsets from `base` of every field end outside
// quotes (the delimiter or LF), flattened from the blocks' bit masks, and per
// 64-byte block the masks of the row ends and of the bytes no field's text
// holds. Built once per window, then rows are handed out from it one call at
// a time; any read of the general reader drops it.
struct StructuralIndex {
    uint64_t *masks;                 // kMasksPerBlock per block of the window...
    uint32_t *ends;                  // ...then kIndexWindow + kBlock offsets, in one block
    const unsigned char *base;       // the first byte indexed: a row's start
    const unsigned char *window_end; // the end of the window it was built in
    size_t blocks;                   // blocks indexed
    const unsigned char *next_row;   // the next row's start; null: no index
    size_t next;                     // the next row's first field end
    bool has_nul;                    // a NUL lies in the bytes indexed (file mode)
};

// The row that CsvParser_getRowView hands out, and what it is built in: all
// the row's field texts, each NUL-terminated, in one byte buffer, and one
// field array. Both are reused from row to row and grown when a row needs more
// (row_view_storage.h); CsvParser_destroy releases them.
struct RowView {
    CsvRow row;            // fields: the field array; numFields: the last row's count
    size_t field_room;     // entries allocated at row.fields
    char *bytes;           // the field texts
    size_t bytes_size;     // bytes allocated at bytes
    size_t bytes_used;     // bytes the last row took
    size_t *lengths;       // CsvParser_getRowViewLengths's array: the block reader's...
    size_t length_room;    // entries allocated at lengths
    bool lengths_ready;    // ...when it read the row, else filled when asked for
    bool has_nul;          // a field of the row holds a NUL byte (file mode)
    bool handed_out;       // the last read was CsvParser_getRowView and gave this row
    bool long_rows;        // the next row goes to the general reader (after a long row)
    bool past_window;      // the readers of whole rows declined this read's row at the window's
                           // end (set for the general reader's read of it, cleared after)
    bool storage_ready;    // the buffers are there and none is past its shrink size
    bool first_block_room; // each has room for the block reader's first block of a row
    StructuralIndex index;
};

// A buffer that a file is read into, placed in a block of kReadBufferSlack
// bytes more than it needs: not 1 to 63 bytes past the place in a page of the
// file's byte at `offset` (the first to be read into it). There the kernel's
// copy out of the page cache runs at a quarter of its speed (its loads wait
// on its own stores to the same place in a page), and malloc may put a block
// there, the same one every run of a host.
inline constexpr size_t kReadBufferSlack = 64;
template <class Byte> Byte *read_buffer_in(Byte *block, long long offset) {
    constexpr uintptr_t kPage = 4096;
    const uintptr_t past =
        (reinterpret_cast<uintptr_t>(block) - static_cast<uintptr_t>(offset)) % kPage;
    return block + (past < kReadBufferSlack ? kReadBufferSlack : 0);
}

// Frees what the view holds (row_view.cpp).
void release_view(RowView &view);

// An owned row's field array grows in steps of this many entries, whichever
// reader builds it.
inline constexpr size_t kFieldArrayStep = 64;

// The view's row as an owned row (CsvParser_getRow's): a record, a field
// array and a block per field; null when memory runs out, nothing kept.
CsvRow *copy_view_row(const RowView &view);

// The number of line feeds in [p, end), for the positions: the default
// scanner's count.
long long count_line_feeds(const unsigned char *p, const unsigned char *end);

// A count of line feeds as above, as the kernels hold it (kernels.h).
using LineCounter = long long (*)(const unsigned char *p, const unsigned char *end);

struct Kernels;

// Where the reader is in the input, for CsvParser_get*Position and the
// strict options' texts.
struct Positions {
    long long input_offset;  // bytes taken from the input by finished reads
    long long rows_finished; // rows handed out or refused by a strict option
    // Lines are counted in bulk, not byte by byte: `line_feeds` are those in
    // the input's first `lines_counted` bytes. A text's are counted only when
    // a position's line is asked for, since the text stays whole. A file's
    // are counted as the reader leaves its bytes behind, but the bytes from
    // lines_counted to input_offset may still be in the stream's buffer, at
    // `uncounted`, until the next read moves the buffer on: short rows are
    // counted many at a time (line_at).
    long long lines_counted;
    long long line_feeds;
    const unsigned char *uncounted;
    CsvPosition row_start;  // where the last read's row began (line 0: not yet counted)
    bool open_at_end;       // the last read met the end inside quotes...
    CsvPosition open_quote; // ...opened by this quote (line 0: not yet counted)
};

// What a file was when it was split (split.cpp), to tell a changed one.
struct FileIdentity {
    unsigned long long device;
    unsigned long long inode;
    long long size;
    long long modified_seconds;
    long long modified_nanoseconds;

    bool operator==(const FileIdentity &) const = default;
};

// A split's copy of its text, which its parts' parsers read in place: freed
// by the last of them and the split to let it go (counted atomically, since
// they may be released on different threads).
struct SharedText {
    int references;
    size_t length;
    char *text;
};

// Releases one reference; the last frees the text.
void release_shared_text(SharedText *shared);

// A part's parser (CsvParser_newPart) reads [start, end) of the input: a
// file is sought to `start` when it is opened, a stream's window ends at
// `end`, and the file is checked against `file` when it is opened and then
// every kCheckEvery bytes.
struct PartRange {
    long long start;
    long long end;
    FileIdentity file;
    long long checked_at; // where the file was last checked
    bool changed;         // it was found changed: the reads fail so
};

inline constexpr long long kCheckEvery = 1LL << 20;

// What the library allocates for each parser: the public record first, so that
// the host's CsvParser pointer is also a pointer to the whole block, followed
// by state the host never sees.
struct ParserBlock {
    CsvParser record;
    size_t text_length;  // strlen of sourceText, fixed at creation
    size_t text_mapping; // bytes mapped for sourceText, or 0 when it is from malloc
    char *scratch;       // field bytes being assembled; reused from row to row
    size_t scratch_size; // bytes allocated at scratch
    char *stream_buffer; // the block of the buffer given to inputFile with setvbuf, or null
    RowView view;        // CsvParser_getRowView's row
    // A read of inputFile failed where the stream cannot seek back to the row's
    // start: every later read fails with the same text (the errno kept here)
    // rather than hand out the rest of a row as a row.
    bool read_failed;
    int read_errno;
    // Options and positions (CsvParser_setOptions, CsvParser_get*Position).
    unsigned options;
    bool reading_started;   // a read has reached the input: options are fixed
    int expected_fields;    // the first row's field count; 0 until it is read
    const Kernels *kernels; // fastest_kernels(), chosen at creation
    Positions positions;
    rules::ByteClasses byte_classes; // of the record's delimiter, built at creation
    PartRange *part;                 // a part's parser: its range; else null
    SharedText *shared_text;         // a string-mode part: the split's text
};

// The identity of the open file, or false when fstat fails.
bool identity_of(int descriptor, FileIdentity &identity);

// A part's file, checked again: false (and the part marked changed) when it is
// no longer the file that was split.
bool part_file_unchanged(ParserBlock &block, FILE *file);

// The 1-based line of the byte at `offset` of the input, counted on from the
// block's count, which moves on to it: in a text anywhere; in a file, between
// reads, up to input_offset.
long long line_at(ParserBlock &block, long long offset);

inline constexpr unsigned kKnownOptions = CSV_SKIP_BOM | CSV_STRICT_QUOTES | CSV_STRICT_FIELD_COUNT;

inline ParserBlock &block_of(CsvParser *parser) {
    return *reinterpret_cast<ParserBlock *>(parser);
}

// Loaded 16 bytes at a time: at kByteMasks + 16 - n, n bytes of ones and then
// zeros; at kByteMasks + 16 + n, zeros and then n bytes of ones (n <= 16).
inline constexpr unsigned char kByteMasks[48] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A fresh copy of `text` from malloc, or null when memory runs out.
inline char *copy_string(const char *text) {
    const size_t length = strlen(text);
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length + 1);
    }
    return copy;
}

// Error texts that more than one file uses.
inline constexpr char kOutOfMemory[] = CSV_ERROR_OUT_OF_MEMORY;

// memcpy of `n` bytes between blocks that do not overlap, with the short runs
// most fields are (a byte, a few bytes between doubled quotes) copied in a
// few moves of fixed size, overlapping where needed, rather than by a call.
inline void copy_bytes(char *to, const unsigned char *from, size_t n) {
    if (n > 16) {
        memcpy(to, from, n);
    } else if (n >= 8) {
        memcpy(to, from, 8);
        memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        memcpy(to, from, 4);
        memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = static_cast<char>(from[0]);
        to[n / 2] = static_cast<char>(from[n / 2]);
        to[n - 1] = static_cast<char>(from[n - 1]);
    }
}

// Copies the `n` bytes at `from` to `to` and ends them with a NUL; `to` has
// room for exactly n + 1, and from[n] is readable. On x86-64, for n < 16
// with eight bytes readable at `from`, with no branch on n: the n + 1 bytes
// are moved 8, 4 and 2 at a time from the front and up to the end, and each
// move that would not fit goes to a scratch block instead (the target
// chosen by CMOV, which the compiler would turn back into a branch around a
// store it sees as dead), so that fields of mixed short lengths cost no
// mispredicted branch each.
inline void copy_terminated(char *to, const unsigned char *from, size_t n, bool eight_readable) {
#if defined(__x86_64__)
    const size_t m = n + 1;
    if (m <= 16 && eight_readable) {
        alignas(16) char scratch[16];
        const auto moves = [&](auto word, size_t width) __attribute__((always_inline)) {
            char *front = to;
            size_t back = m - width;
            // Both to the scratch block, from `from`, when m < width.
            __asm__("cmpq %[width], %[m]\n\t"
                    "cmovbq %[scratch], %[front]\n\t"
                    "cmovbq %[zero], %[back]"
                    : [front] "+r"(front), [back] "+r"(back)
                    : [m] "r"(m), [width] "r"(width), [scratch] "r"(scratch), [zero] "r"(size_t{0})
                    : "cc");
            memcpy(&word, from, sizeof word);
            memcpy(front, &word, sizeof word);
            memcpy(&word, from + back, sizeof word);
            memcpy(front + back, &word, sizeof word);
        };
        moves(uint64_t{}, 8);
        moves(uint32_t{}, 4);
        moves(uint16_t{}, 2);
        to[n] = 0; // and the whole of an empty field
        return;
    }
#else
    (void)eight_readable;
#endif
    copy_bytes(to, from, n);
    to[n] = 0;
}

// Before a data row, with hasHeader set: reads the header into headerRow if
// it is not there yet. True when data rows may be read (the header is in
// place, or the parser has none); false for a null parser or a failed header
// read, whose error text is set.
bool header_is_read(CsvParser *parser);

// Sets the parser's error text to `format` filled in with its path and the
// system's text for `error` ("... %s : %s").
void set_error_with_reason(CsvParser *parser, const char *format, int error);

// Sets the parser's error text to CSV_ERROR_CHANGED_FORMAT with its path.
void set_part_changed_error(CsvParser *parser);

// CsvParser_getRowView: the header first where there is one, then a row into
// the view with the default scanner.
CsvRow *read_view(CsvParser *parser);

} // namespace csv
