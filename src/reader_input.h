// The row reader's two sources, seen through one window: [p, end) is what
// can be read without a call, `refill` makes it non-empty, `commit` records
// how far the reader got, `rewind_row` puts back what the current call took.
//
// Each also keeps count of where the reader is for CsvParser_get*Position:
// `offset_of` gives the offset in the whole input of a byte in the window, and
// `account` adds what a call took (and did not put back) to the parser's
// counts. The reader itself counts no lines: a stream counts the line feeds
// in bulk as it leaves bytes behind (a window at its refill; what the calls
// took from the buffer, many rows at once, at the next refill or query); a
// text's are counted only when a position's line is asked for
// (kCountsLinesLater).
#pragma once

#include "csv_internal.h"
#include "kernels.h"

#include <cerrno>
#include <cstdio>
#include <sys/types.h>

namespace csv {

// A text in memory. The window is the rest of the text; its NUL is the end.
struct TextInput {
    CsvParser *parser;
    const unsigned char *base;
    const unsigned char *p;
    const unsigned char *end;

    bool committed = false;

    static constexpr bool kNulIsData = false;
    static constexpr bool kWindowMoves = false;     // the whole text is one window
    static constexpr bool kCountsLinesLater = true; // line_at, when asked

    bool refill() { return false; }
    bool failed() const { return false; }
    static long long row_line() { return 0; } // counted when asked for
    void commit() {
        parser->textPosition = static_cast<int>(p - base);
        committed = true;
    }
    // The position is only written when a row is complete: nothing to undo.
    void rewind_row() {}

    long long offset_of(const unsigned char *q) const { return q - base; }
    void account(ParserBlock &block) const {
        if (committed) {
            block.positions.input_offset = parser->textPosition;
        }
    }
};

// Whether the stream is read straight from glibc's buffer, or one getc at a
// time as on every other C library (CSV_PORTABLE_STREAM forces the latter).
#if defined(__GLIBC__) && !defined(CSV_PORTABLE_STREAM)
#define CSV_STREAM_BUFFER_WINDOW 1
#endif

// A stream. The window is what the stream has buffered already; consuming
// from it is what getc does, so ftell stays exact between calls.
//
// The contract with the C library's buffer (glibc: _IO_read_ptr and
// _IO_read_end of a stream opened for reading only):
// - [_IO_read_ptr, _IO_read_end) are the bytes the stream has read from its
//   source and not yet handed out, in order; moving _IO_read_ptr forward
//   within it hands them out exactly as getc does, nothing else changes.
// - The bytes stay where they are until the next call into the stream (the
//   getc of `refill`, which may fill the buffer anew): the reader copies
//   bytes it keeps in place out first (`FieldStorage::before_window_moves`).
// - `commit` writes the reader's position back before any call into the
//   stream and when the call ends, so that getc, ftell and fseeko see the
//   stream as if every byte read had come through getc.
// - Between reads nothing calls into the stream either, so the bytes of the
//   last window stay where they are: the line feeds of those a read left
//   uncounted (ParserBlock::uncounted) are counted by the next read before
//   any call into the stream, or by a position's query.
// - `rewind_row` may then seek back by `consumed`, the bytes this call took
//   from every window, buffered or single: the row's first byte.
// - The parser is used by one thread at a time, so the unlocked calls and the
//   direct access need no lock.
// Elsewhere the window is the one byte getc returned, which only assumes
// getc.
struct StreamInput {
    FILE *file;
    const unsigned char *p = nullptr;
    const unsigned char *end = nullptr;
    const unsigned char *window_start = nullptr;
    unsigned char single = 0; // a byte getc returned outside the buffer
    bool window_is_buffer = false;
    bool read_failed = false;
    int read_errno = 0;                        // what the failed read set, kept as it was
    off_t consumed = 0;                        // bytes taken from the stream by this call
    long long base_offset;                     // bytes taken by the calls before
    ParserBlock &block;                        // the parser's counts
    LineCounter count;                         // counts the line feeds of a range
    long long line_feeds = 0;                  // counted in the bytes this call took...
    const unsigned char *counted_to = nullptr; // ...up to here in the window
    const unsigned char *call_start = nullptr; // where this call began in the buffer

    static constexpr bool kNulIsData = true;
    static constexpr bool kWindowMoves = true; // the buffer is refilled
    static constexpr bool kCountsLinesLater = false;

    explicit StreamInput(ParserBlock &parser_block)
        : file(parser_block.record.inputFile), base_offset(parser_block.positions.input_offset),
          block(parser_block), count(line_counter_of(parser_block)) {
        take_buffer();
        call_start = window_start;
    }

    void take_buffer() {
#if defined(CSV_STREAM_BUFFER_WINDOW)
        p = window_start = reinterpret_cast<const unsigned char *>(file->_IO_read_ptr);
        end = reinterpret_cast<const unsigned char *>(file->_IO_read_end);
        window_is_buffer = true;
        if (block.part != nullptr) {
            // A part's reads stop at its end, whatever the buffer holds.
            const long long left = block.part->end - (base_offset + consumed);
            if (end - p > left) {
                end = p + (left > 0 ? left : 0);
            }
        }
#else
        p = end = nullptr;
        window_is_buffer = false;
#endif
        counted_to = window_start;
    }

    // Counts the line feeds of the window up to `q`, before they are left
    // behind.
    void count_lines_to(const unsigned char *q) {
        line_feeds += count(counted_to, q);
        counted_to = q;
    }

    // The bytes that earlier calls left uncounted in the buffer (ParserBlock::
    // uncounted), counted before the buffer can change; the row's line, if
    // not yet known, follows: the row began where this call did.
    void count_earlier_calls() {
        if (block.positions.uncounted != nullptr) {
            const long long left = base_offset - block.positions.lines_counted;
            // Unless the host moved the stream between the calls, the bytes
            // run up to where this call began.
            if (block.positions.uncounted + left == call_start) {
                block.positions.line_feeds += count(block.positions.uncounted, call_start);
            }
            block.positions.uncounted = nullptr;
            block.positions.lines_counted = base_offset;
        }
        if (block.positions.row_start.line == 0) {
            block.positions.row_start.line = block.positions.line_feeds + 1;
        }
    }

    // The 1-based line of a byte in the window, at or after `counted_to`.
    long long line_of(const unsigned char *q) {
        count_earlier_calls();
        return block.positions.line_feeds + line_feeds + count(counted_to, q) + 1;
    }

    // The line of the row being read is known at once unless earlier calls
    // left bytes uncounted (then 0: counted when needed).
    long long row_line() const {
        return block.positions.uncounted == nullptr ? block.positions.line_feeds + 1 : 0;
    }

    void commit() {
#if defined(CSV_STREAM_BUFFER_WINDOW)
        if (window_is_buffer) {
            file->_IO_read_ptr = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
        }
#endif
    }

    // Puts back what this call took, so that the row is read again whole:
    // after memory ran out or a read failed. Clears the stream's error. False
    // when the stream cannot seek.
    bool rewind_row() {
        commit();
        // A byte getc returned has left the stream, whether or not the reader
        // got past it; bytes of the buffer have left it only up to `p`.
        const unsigned char *taken = window_is_buffer ? p : end;
        count_earlier_calls();
        count_lines_to(taken);
        consumed += taken - window_start;
        window_is_buffer = false;
        p = end = window_start = counted_to = nullptr;
        clearerr(file);
        if (fseeko(file, -consumed, SEEK_CUR) != 0) {
            return false;
        }
        consumed = 0; // nothing taken after all
        line_feeds = 0;
        return true;
    }

    long long offset_of(const unsigned char *q) const {
        return base_offset + consumed + (q - window_start);
    }
    // Everything taken counts, also the bytes of a row lost to a read error.
    // While the window is the stream's buffer, which stays as it is until
    // the next call, a short run of bytes from `counted_to` on is left
    // uncounted, so that short rows are counted many at a time; a long one is
    // counted now, while its bytes are still in the cache.
    void account() {
        constexpr ptrdiff_t kCountAtOnce = 1024;
        block.positions.input_offset = offset_of(p);
        if (window_is_buffer && p - counted_to < kCountAtOnce) {
            if (block.positions.uncounted == nullptr) {
                block.positions.uncounted = counted_to;
                block.positions.lines_counted = offset_of(counted_to);
            }
        } else {
            count_earlier_calls();
            count_lines_to(p);
            block.positions.lines_counted = block.positions.input_offset;
        }
        block.positions.line_feeds += line_feeds;
    }

    // Makes the window non-empty; false at the end of the input or on error.
    bool refill() {
        commit();
        count_earlier_calls();
        count_lines_to(p);
        consumed += p - window_start;
        p = end = window_start = counted_to = nullptr;
        window_is_buffer = false;
        if (block.part != nullptr && !part_goes_on()) {
            return false;
        }
        int c;
        for (;;) {
            errno = 0;
            c = getc_unlocked(file);
            if (c != EOF || !ferror(file)) {
                break;
            }
            if (errno != EINTR) {
                read_failed = true;
                read_errno = errno;
                return false;
            }
            // Interrupted before any byte came: not a failure, read again.
            clearerr(file);
        }
        if (c == EOF) {
            return false;
        }
#if defined(CSV_STREAM_BUFFER_WINDOW)
        // getc took its byte from the buffer it just filled: step back onto it.
        if (file->_IO_read_ptr > file->_IO_read_base &&
            static_cast<unsigned char>(file->_IO_read_ptr[-1]) == c) {
            file->_IO_read_ptr--;
            take_buffer();
            return true;
        }
#endif
        single = static_cast<unsigned char>(c);
        p = window_start = counted_to = &single;
        end = p + 1;
        return true;
    }

    bool failed() const {
        return read_failed;
    }

    // A part's parser reads on only before the part's end, and only while the
    // file is the one split: checked every kCheckEvery bytes, so that no row
    // mixes the contents of a file changed under it with the old ones.
    bool part_goes_on() {
        PartRange &part = *block.part;
        const long long at = base_offset + consumed;
        if (at >= part.end) {
            return false;
        }
        if (at - part.checked_at >= kCheckEvery || at < part.checked_at) {
            part.checked_at = at;
            if (!part_file_unchanged(block, file)) {
                read_failed = true;
                read_errno = ESTALE;
                return false;
            }
        }
        return true;
    }
};

} // namespace csv
