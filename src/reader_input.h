// The row reader's two sources, seen through one window: [p, end) is what
// can be read without a call, `refill` makes it non-empty, `commit` records
// how far the reader got, `rewind_row` puts back what the current call took.
//
// Each also keeps count of where the reader is for CsvParser_get*Position:
// `offset_of` gives the offset in the whole input of a byte in the window, the
// reader adds the line feeds it steps on to `line_feeds`, and `account` adds
// what a call took (and did not put back) to the parser's counts.
#pragma once

#include "csv_internal.h"

#include <cerrno>
#include <cstdio>

namespace csv {

// A text in memory. The window is the rest of the text; its NUL is the end.
struct TextInput {
    CsvParser *parser;
    const unsigned char *base;
    const unsigned char *p;
    const unsigned char *end;

    long long line_feeds = 0; // taken by this call
    bool committed = false;

    static constexpr bool kNulIsData = false;
    static constexpr bool kWindowMoves = false; // the whole text is one window

    bool refill() { return false; }
    bool failed() const { return false; }
    void commit() {
        parser->textPosition = static_cast<int>(p - base);
        committed = true;
    }
    // The position is only written when a row is complete: nothing to undo.
    void rewind_row() {}

    long long offset_of(const unsigned char *q) const { return q - base; }
    // The text's offsets are its positions: only the line feeds are counted.
    void account(ParserBlock &block) const {
        if (committed) {
            block.input_offset = parser->textPosition;
            block.line_feeds += line_feeds;
        }
    }
};

// A stream. The window is what the stream has buffered already; consuming
// from it is what getc does, so ftell stays exact between calls.
struct StreamInput {
    FILE *file;
    const unsigned char *p = nullptr;
    const unsigned char *end = nullptr;
    const unsigned char *window_start = nullptr;
    unsigned char single = 0; // a byte getc returned outside the buffer
    bool window_is_buffer = false;
    int read_error = 0;
    long consumed = 0;        // bytes taken from the stream by this call
    long long base_offset;    // bytes taken by the calls before
    long long line_feeds = 0; // taken by this call

    static constexpr bool kNulIsData = true;
    static constexpr bool kWindowMoves = true; // the buffer is refilled

    StreamInput(FILE *stream, long long taken_before) : file(stream), base_offset(taken_before) {
        take_buffer();
    }

    void take_buffer() {
#if defined(__GLIBC__)
        p = window_start = reinterpret_cast<const unsigned char *>(file->_IO_read_ptr);
        end = reinterpret_cast<const unsigned char *>(file->_IO_read_end);
        window_is_buffer = true;
#else
        p = end = nullptr;
        window_is_buffer = false;
#endif
    }

    void commit() {
#if defined(__GLIBC__)
        if (window_is_buffer) {
            file->_IO_read_ptr = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
        }
#endif
    }

    // Puts back what this call took, where the stream can seek, so that the
    // row can be read again once memory is available.
    void rewind_row() {
        commit();
        consumed += p - window_start;
        window_is_buffer = false;
        p = end = window_start = nullptr;
        if (consumed == 0 || fseek(file, -consumed, SEEK_CUR) == 0) {
            consumed = 0; // nothing taken after all
            line_feeds = 0;
        }
    }

    long long offset_of(const unsigned char *q) const {
        return base_offset + consumed + (q - window_start);
    }
    // Everything taken counts, also the bytes of a row lost to a read error.
    void account(ParserBlock &block) const {
        block.input_offset = offset_of(p);
        block.line_feeds += line_feeds;
    }

    // Makes the window non-empty; false at the end of the input or on error.
    bool refill() {
        commit();
        consumed += p - window_start;
        errno = 0;
        int c = getc_unlocked(file);
        if (c == EOF) {
            if (ferror(file)) {
                read_error = errno != 0 ? errno : EIO;
            }
            p = end = window_start = nullptr;
            window_is_buffer = false;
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
        p = window_start = &single;
        end = p + 1;
        window_is_buffer = false;
        return true;
    }

    bool failed() const {
        return read_error != 0;
    }
};

} // namespace csv
