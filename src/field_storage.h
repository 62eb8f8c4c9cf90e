// Where the row reader keeps what it reads: the bytes of the field being built
// and the row being built. The reader decides what is stored; this part only
// decides where, and hands finished fields and rows over.
#pragma once

#include "csv_internal.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace csv {

// The bytes of the field being built. A field that is one run of the input is
// kept in place and copied once, when it ends; any other field is assembled in
// the parser's scratch buffer, which is reused from field to field and row to
// row.
class FieldStorage {
  public:
    explicit FieldStorage(ParserBlock &block) : block_(block) {}
    FieldStorage(const FieldStorage &) = delete;
    FieldStorage &operator=(const FieldStorage &) = delete;

    // A scratch buffer grown past kScratchKeep by a huge field is released
    // with the reader, so that it does not stay pinned to the parser.
    ~FieldStorage() {
        if (block_.scratch_size > kScratchKeep) {
            free(block_.scratch);
            block_.scratch = nullptr;
            block_.scratch_size = 0;
        }
    }

    size_t length() const { return length_; }

    // Stores `n` bytes that lie at `bytes` in the input's window. A run that
    // goes on one byte after the last stored one (a doubled quote's second
    // quote, a CR, left out) stays in place, once a field.
    [[gnu::always_inline]] bool store(const unsigned char *bytes, size_t n) {
        if (in_place_ != nullptr) {
            const size_t span = gap_ == kNoGap ? length_ : length_ + 1;
            if (bytes == in_place_ + span) {
                length_ += n;
                return true;
            }
            if (gap_ == kNoGap && bytes == in_place_ + length_ + 1) {
                gap_ = length_;
                length_ += n;
                return true;
            }
            if (!move_to_scratch()) {
                return false;
            }
        } else if (length_ == 0) {
            in_place_ = bytes;
            length_ = n;
            return true;
        }
        return append_to_scratch(bytes, n);
    }

    // Stores a NUL byte of a file: kept, but the field's text ends there.
    bool store_nul(const unsigned char *byte) {
        if (first_nul_ == SIZE_MAX) {
            first_nul_ = length_;
        }
        return store(byte, 1);
    }

    // The input's window is about to change: bytes kept in place must be
    // copied out first.
    bool before_window_moves() { return in_place_ == nullptr || move_to_scratch(); }

    // The finished field's text as a block of its own, less its last stored
    // byte when `drop_last` (a quote just before the terminator), cut at a NUL
    // byte; the storage is then empty for the next field. Null when memory
    // runs out.
    char *take_text(bool drop_last) {
        if (in_place_ == nullptr || first_nul_ != SIZE_MAX) {
            // A NUL byte in a run with a gap: assembled after all.
            if (in_place_ != nullptr && gap_ != kNoGap && !move_to_scratch()) {
                return nullptr;
            }
            return take_assembled_text(drop_last);
        }
        size_t n = drop_last && length_ > 0 ? length_ - 1 : length_;
        char *text = gap_ == kNoGap ? copy_of_run(in_place_, n, n) : copy_around_gap(n);
        if (text != nullptr) {
            length_ = 0;
            in_place_ = nullptr;
            gap_ = kNoGap;
        }
        return text;
    }

    // A block holding the `n` bytes at `bytes` and a NUL: a field that lies
    // in one piece in the input and is copied straight out of it.
    static char *copy_of_run(const unsigned char *bytes, size_t n, size_t /*readable*/) {
        char *text = static_cast<char *>(malloc(n + 1));
        if (text != nullptr) {
            copy_bytes(text, bytes, n);
            text[n] = 0;
        }
        return text;
    }

  private:
    // Scratch buffers larger than this are handed over as the field itself,
    // or released at the end of the call.
    static constexpr size_t kScratchKeep = size_t{64} * 1024;

    // The first `n` stored bytes of a run kept in place around its gap, in a
    // block of their own with a NUL.
    char *copy_around_gap(size_t n) const {
        char *text = static_cast<char *>(malloc(n + 1));
        if (text != nullptr) {
            const size_t head = gap_ < n ? gap_ : n;
            copy_bytes(text, in_place_, head);
            copy_bytes(text + head, in_place_ + gap_ + 1, n - head);
            text[n] = 0;
        }
        return text;
    }

    char *take_assembled_text(bool drop_last);
    bool move_to_scratch();
    bool append_to_scratch(const unsigned char *bytes, size_t n);

    ParserBlock &block_;
    size_t length_ = 0; // bytes stored
    // Where the stored bytes lie while they are one run of the input that has
    // not been copied yet; null once they are in the scratch buffer.
    const unsigned char *in_place_ = nullptr;
    // While in place: how many stored bytes come before the one byte of the
    // run that is not stored, or kNoGap.
    static constexpr size_t kNoGap = SIZE_MAX;
    size_t gap_ = kNoGap;
    size_t first_nul_ = SIZE_MAX; // where a NUL byte was stored, if one was
};

// The row being built. Owns everything until `take` hands the row over.
class RowBuilder {
  public:
    explicit RowBuilder(ParserBlock & /*block*/) {}
    RowBuilder(const RowBuilder &) = delete;
    RowBuilder &operator=(const RowBuilder &) = delete;
    ~RowBuilder();

    // A row record with room for kFieldArrayStep fields; false when memory
    // runs out.
    bool start();

    int count() const { return row_->numFields; }

    void add(char *field) { row_->fields[row_->numFields++] = field; }

    // True when no further field may be added without overflowing the count.
    bool full() const { return row_->numFields > INT_MAX - static_cast<int>(kFieldArrayStep); }

    // Room for the field after the one just added: the array grows by
    // kFieldArrayStep entries when it is full. False when memory runs out.
    bool make_room() {
        size_t used = static_cast<size_t>(row_->numFields);
        return used % kFieldArrayStep != 0 || grow(used);
    }

    CsvRow *take() {
        CsvRow *row = row_;
        row_ = nullptr;
        return row;
    }

  private:
    bool grow(size_t used);

    CsvRow *row_ = nullptr;
};

// What the row reader builds an owned row with, for CsvParser_getRow: the
// caller gets a row record, a field array and a block per field.
struct OwnedRows {
    using Field = FieldStorage;
    using Row = RowBuilder;
};

} // namespace csv
