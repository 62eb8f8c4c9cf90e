// Where the row reader builds the parser's row view (CsvParser_getRowView):
// every field text of the row, NUL-terminated, one after the other in the
// parser's byte buffer (each field starts right after the NUL of the one
// before, which gives the lengths), and the field pointers in its field
// array. Nothing is allocated while a row fits what earlier rows needed.
//
// Sizes: both grow by doubling, the field array from 64 entries (so its room
// is a multiple of 64, as the row API promises), the byte buffer from 4 KiB.
// A huge row would keep its memory pinned to the parser, so a buffer grown
// past kShrinkBytesAbove is shrunk back to kShrinkBytesTo, and a field array
// past kShrinkFieldsAbove entries back to kShrinkFieldsTo (the lengths' array
// too), at the read after a row that fitted the smaller size. A shrink that
// fails keeps the larger block; nothing else depends on it.
#pragma once

#include "csv_internal.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace csv {

// The slow paths, in row_view.cpp. They take the view rather than the
// storage objects, so that the reader's state can stay in registers.
// Room for `n` more bytes after the `used` ones and a NUL; false when memory
// runs out. The fields already added are moved along.
bool grow_view_bytes(RowView &view, size_t used, size_t n);
// The field array doubled; false when memory runs out.
bool grow_view_fields(RowView &view);
// An empty row with a field array and a byte buffer; false when memory runs
// out.
bool start_view_row(RowView &view);
// Room for `count` lengths at view.lengths (cut back after a huge row as the
// field array is); false when memory runs out.
bool room_for_lengths(RowView &view, size_t count);

inline constexpr size_t kViewFirstBytes = size_t{4} * 1024;
inline constexpr size_t kViewFirstFields = 64;
inline constexpr size_t kShrinkBytesAbove = size_t{1} << 20;
inline constexpr size_t kShrinkBytesTo = size_t{64} * 1024;
inline constexpr size_t kShrinkFieldsAbove = size_t{64} * 1024;
inline constexpr size_t kShrinkFieldsTo = 1024;

// What the block reader's first block of a row needs (view_blocks.h): the
// block's bytes with the packing's overrun and a NUL, and a field per byte
// with one before and one after.
inline constexpr size_t kFirstBlockBytes = 80;
inline constexpr size_t kFirstBlockFields = 66;

// Whether a buffer of the view has grown past its shrink size.
inline bool view_oversized(const RowView &view) {
    return view.bytes_size > kShrinkBytesAbove || view.field_room > kShrinkFieldsAbove ||
           view.length_room > kShrinkFieldsAbove;
}

// Whether each buffer of the view has room for the block reader's first
// block of a row (view.first_block_room).
inline bool room_for_first_block(const RowView &view) {
    return view.bytes_size >= kFirstBlockBytes && view.field_room >= kFirstBlockFields &&
           view.length_room >= kFirstBlockFields;
}

// The view's flags after one of its buffers was had or changed size:
// `storage_ready` stays only while no buffer is past its shrink size.
inline void note_view_buffers(RowView &view) {
    view.storage_ready = view.storage_ready && !view_oversized(view);
    view.first_block_room = room_for_first_block(view);
}

// An empty row in the view with room for a field and its bytes, the buffers
// cut back after a huge row; false when memory runs out. One flag tells
// whether there is anything to do, so that most rows test nothing else.
inline bool begin_view_row(RowView &view) {
    if (!view.storage_ready && !start_view_row(view)) {
        return false;
    }
    view.row.numFields = 0;
    view.has_nul = false;
    view.lengths_ready = false;
    return true;
}

// The bytes of the field being built, appended to the row's byte buffer.
class ViewField {
  public:
    explicit ViewField(ParserBlock &block) : view_(block.view) {}
    ~ViewField() { view_.bytes_used = used_; }
    ViewField(const ViewField &) = delete;
    ViewField &operator=(const ViewField &) = delete;

    size_t length() const { return used_ - start_; }

    // Stores `n` bytes; false when the buffer cannot grow.
    bool store(const unsigned char *bytes, size_t n) {
        // One byte is always left after the stored ones for the NUL.
        if (n >= view_.bytes_size - used_ && !grow_view_bytes(view_, used_, n)) {
            return false;
        }
        copy_bytes(view_.bytes + used_, bytes, n);
        used_ += n;
        return true;
    }

    // A NUL byte of a file is stored as it is: the field's text ends there,
    // before the byte after which the next field starts.
    bool store_nul(const unsigned char *byte) {
        view_.has_nul = true;
        return store(byte, 1);
    }

    // Every byte is copied when it is stored: nothing refers to the window.
    static bool before_window_moves() { return true; }

    // The finished field's text, in the buffer, less its last stored byte
    // when `drop_last`; the next field starts after its NUL.
    char *take_text(bool drop_last) {
        if (used_ >= view_.bytes_size && !grow_view_bytes(view_, used_, 0)) {
            return nullptr;
        }
        size_t length = used_ - start_;
        if (drop_last && length > 0) {
            length--;
        }
        char *text = view_.bytes + start_;
        text[length] = 0;
        start_ += length + 1;
        used_ = start_;
        return text;
    }

    // A field that lies in one piece in the input, of which at least
    // kShortRun bytes can be read from `bytes` on (`readable`). A short field
    // is copied as one or two 16-byte words with its NUL, the bytes past it
    // zeroed, rather than by a call to memcpy.
    [[gnu::always_inline]] char *copy_of_run(const unsigned char *bytes, size_t n,
                                             size_t readable) {
        if (n < kShortRun && readable >= kShortRun && view_.bytes_size - used_ >= kShortRun) {
            char *text = view_.bytes + used_;
            copy_short(text, bytes, n);
            used_ += n + 1;
            start_ = used_;
            return text;
        }
        return store(bytes, n) ? take_text(false) : nullptr;
    }

  private:
    static constexpr size_t kShortRun = 32;

    using Word = long long __attribute__((vector_size(16)));

    // Words pass by pointer: a vector by value changes the ABI where SSE is
    // not enabled (32-bit x86), which gcc warns of.
    static void load(Word *w, const unsigned char *p) { memcpy(w, p, sizeof *w); }

    // Stored through a record of its own type rather than by memcpy, so that
    // alias analysis knows the store leaves the reader's pointers alone and
    // they stay in registers; packed, so that it needs no alignment.
    struct [[gnu::packed]] StoredWord {
        Word word;
    };

    static void store_word(void *to, const Word *w) { static_cast<StoredWord *>(to)->word = *w; }

    // The `n` (< kShortRun) bytes at `from`, then zeros, to `to`.
    static void copy_short(char *to, const unsigned char *from, size_t n) {
        Word bytes;
        Word keep;
        if (n < 16) {
            load(&bytes, from);
            load(&keep, kByteMasks + 16 - n);
            bytes &= keep;
            store_word(to, &bytes);
        } else {
            load(&bytes, from);
            store_word(to, &bytes);
            load(&bytes, from + 16);
            load(&keep, kByteMasks + 32 - n);
            bytes &= keep;
            store_word(to + 16, &bytes);
        }
    }

    RowView &view_;
    size_t start_ = 0; // where the field being built starts in the buffer
    size_t used_ = 0;  // bytes of the buffer in use
};

// The row: the parser's field array and record.
class ViewRowBuilder {
  public:
    explicit ViewRowBuilder(ParserBlock &block) : view_(block.view) {}
    ViewRowBuilder(const ViewRowBuilder &) = delete;
    ViewRowBuilder &operator=(const ViewRowBuilder &) = delete;

    // An empty row with room for a field and its bytes; false when memory
    // runs out.
    bool start() {
        if (!begin_view_row(view_)) {
            return false;
        }
        fields_ = view_.row.fields;
        room_ = view_.field_room;
        return true;
    }

    int count() const { return count_; }

    // The count goes to the record at once: a growing byte buffer moves the
    // fields added so far.
    void add(char *field) {
        fields_[count_++] = field;
        view_.row.numFields = count_;
    }

    // The same limit as the owned rows'.
    bool full() const { return count_ > INT_MAX - static_cast<int>(kViewFirstFields); }

    // Room for the field after the one just added. False when memory runs out.
    bool make_room() { return static_cast<size_t>(count_) < room_ || grow(); }

    CsvRow *take() { return &view_.row; }

  private:
    bool grow() {
        if (!grow_view_fields(view_)) {
            return false;
        }
        fields_ = view_.row.fields;
        room_ = view_.field_room;
        return true;
    }

    RowView &view_;
    // The record's field array, room and count, kept here while the row is
    // built.
    char **fields_ = nullptr;
    size_t room_ = 0;
    int count_ = 0;
};

// What the row reader builds the row view with.
struct ViewRows {
    using Field = ViewField;
    using Row = ViewRowBuilder;
};

} // namespace csv
