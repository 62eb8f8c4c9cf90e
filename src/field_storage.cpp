// The slow paths of the reader's storage: scratch growth, the hand-over of a
// huge field, the row's field array.
#include "field_storage.h"

using csv::FieldStorage;
using csv::RowBuilder;

// Copies the bytes kept in place into the scratch buffer: the run is not
// contiguous any more, or the input's window is about to change.
bool FieldStorage::move_to_scratch() {
    const unsigned char *bytes = in_place_;
    const size_t n = length_;
    const size_t gap = gap_;
    in_place_ = nullptr;
    length_ = 0;
    gap_ = kNoGap;
    if (gap == kNoGap) {
        return append_to_scratch(bytes, n);
    }
    return append_to_scratch(bytes, gap) && append_to_scratch(bytes + gap + 1, n - gap);
}

bool FieldStorage::append_to_scratch(const unsigned char *bytes, size_t n) {
    size_t needed = length_ + n + 1; // one byte always left for the NUL
    if (needed < n) {
        return false;
    }
    if (needed > block_.scratch_size) {
        size_t size = block_.scratch_size < 64 ? 64 : block_.scratch_size;
        while (size < needed) {
            if (size > SIZE_MAX / 2) {
                return false;
            }
            size *= 2;
        }
        void *grown = realloc(block_.scratch, size);
        if (grown == nullptr) {
            return false;
        }
        block_.scratch = static_cast<char *>(grown);
        block_.scratch_size = size;
    }
    copy_bytes(block_.scratch + length_, bytes, n);
    length_ += n;
    return true;
}

// The text of a field assembled in the scratch buffer, or of a run without a
// gap kept in place that holds a NUL.
char *FieldStorage::take_assembled_text(bool drop_last) {
    size_t length = length_;
    if (drop_last && length > 0) {
        length--;
    }
    if (first_nul_ < length) {
        length = first_nul_;
    }
    const unsigned char *source = in_place_;
    char *text;
    if (source == nullptr && length >= kScratchKeep) {
        // Hand the scratch buffer over rather than copy a huge field.
        text = block_.scratch;
        text[length] = 0;
        void *shrunk = realloc(text, length + 1);
        block_.scratch = nullptr;
        block_.scratch_size = 0;
        if (shrunk != nullptr) {
            text = static_cast<char *>(shrunk);
        }
    } else {
        text = static_cast<char *>(malloc(length + 1));
        if (text == nullptr) {
            return nullptr;
        }
        if (source == nullptr) {
            source = reinterpret_cast<const unsigned char *>(block_.scratch);
        }
        copy_bytes(text, source, length);
        text[length] = 0;
    }
    length_ = 0;
    in_place_ = nullptr;
    first_nul_ = SIZE_MAX;
    return text;
}

RowBuilder::~RowBuilder() {
    if (row_ == nullptr) {
        return;
    }
    char **fields = row_->fields;
    CsvParser_destroy_row(row_);
    free(fields);
}

bool RowBuilder::start() {
    row_ = static_cast<CsvRow *>(malloc(sizeof(CsvRow)));
    if (row_ == nullptr) {
        return false;
    }
    row_->numFields = 0;
    row_->fields = static_cast<char **>(malloc(kFieldArrayStep * sizeof(char *)));
    if (row_->fields == nullptr) {
        free(row_);
        row_ = nullptr;
        return false;
    }
    return true;
}

bool RowBuilder::grow(size_t used) {
    void *grown = realloc(row_->fields, (used + kFieldArrayStep) * sizeof(char *));
    if (grown == nullptr) {
        return false;
    }
    row_->fields = static_cast<char **>(grown);
    return true;
}
