// The row view: rows read into storage the parser keeps and reuses, handed
// out until the next read instead of allocated for the caller.
#include "csv_internal.h"
#include "row_view_storage.h"

using csv::ViewField;
using csv::ViewRowBuilder;

namespace {

// `*block` grown to at least `needed` bytes, doubling from `first`, or false
// with `*block` and `*size` untouched.
bool grow_block(void **block, size_t *size, size_t needed, size_t first) {
    size_t grown = *size < first ? first : *size;
    while (grown < needed) {
        if (grown > SIZE_MAX / 2) {
            return false;
        }
        grown *= 2;
    }
    void *moved = realloc(*block, grown);
    if (moved == nullptr) {
        return false;
    }
    *block = moved;
    *size = grown;
    return true;
}

// `*block` cut down to `smaller` bytes; it stays as it is if realloc fails.
void shrink_block(void **block, size_t *size, size_t smaller) {
    void *moved = realloc(*block, smaller);
    if (moved != nullptr) {
        *block = moved;
        *size = smaller;
    }
}

} // namespace

// Moved rather than realloc'd, so that the fields already added, which point
// into the old buffer, can be moved along while it is still there.
bool ViewField::grow(size_t n) {
    size_t needed = used_ + n + 1;
    if (needed < n) {
        return false;
    }
    size_t size = view_.bytes_size < csv::kViewFirstBytes ? csv::kViewFirstBytes : view_.bytes_size;
    while (size < needed) {
        if (size > SIZE_MAX / 2) {
            return false;
        }
        size *= 2;
    }
    char *grown = static_cast<char *>(malloc(size));
    if (grown == nullptr) {
        return false;
    }
    char *old = view_.bytes;
    if (used_ > 0) {
        memcpy(grown, old, used_);
    }
    for (int i = 0; i < view_.row.numFields; ++i) {
        view_.row.fields[i] = grown + (view_.row.fields[i] - old);
    }
    free(old);
    view_.bytes = grown;
    view_.bytes_size = size;
    return true;
}

void ViewRowBuilder::shrink_after_a_small_row() {
    if (view_.bytes_size > csv::kShrinkBytesAbove && view_.bytes_used <= csv::kShrinkBytesTo) {
        void *block = view_.bytes;
        shrink_block(&block, &view_.bytes_size, csv::kShrinkBytesTo);
        view_.bytes = static_cast<char *>(block);
    }
    if (view_.field_room > csv::kShrinkFieldsAbove &&
        static_cast<size_t>(view_.row.numFields) <= csv::kShrinkFieldsTo) {
        size_t bytes = view_.field_room * sizeof(char *);
        void *block = view_.row.fields;
        shrink_block(&block, &bytes, csv::kShrinkFieldsTo * sizeof(char *));
        view_.row.fields = static_cast<char **>(block);
        view_.field_room = bytes / sizeof(char *);
    }
}

bool ViewRowBuilder::start() {
    shrink_after_a_small_row();
    view_.row.numFields = 0;
    view_.bytes_used = 0;
    if (view_.row.fields == nullptr) {
        view_.row.fields = static_cast<char **>(malloc(csv::kViewFirstFields * sizeof(char *)));
        if (view_.row.fields == nullptr) {
            return false;
        }
        view_.field_room = csv::kViewFirstFields;
    }
    if (view_.bytes == nullptr) {
        view_.bytes = static_cast<char *>(malloc(csv::kViewFirstBytes));
        if (view_.bytes == nullptr) {
            return false;
        }
        view_.bytes_size = csv::kViewFirstBytes;
    }
    return true;
}

bool ViewRowBuilder::grow() {
    size_t bytes = view_.field_room * sizeof(char *);
    void *block = view_.row.fields;
    if (view_.field_room > SIZE_MAX / sizeof(char *) / 2 ||
        !grow_block(&block, &bytes, 2 * bytes, csv::kViewFirstFields * sizeof(char *))) {
        return false;
    }
    view_.row.fields = static_cast<char **>(block);
    view_.field_room = bytes / sizeof(char *);
    return true;
}

extern "C" {

CSV_API const CsvRow *CsvParser_getRowView(CsvParser *parser) {
    if (parser == nullptr) {
        return nullptr;
    }
    // The header as CsvParser_getRow reads it: an owned row, kept by the parser.
    if (parser->hasHeader && parser->headerRow == nullptr) {
        parser->headerRow = _CsvParser_getRow(parser);
        if (parser->headerRow == nullptr) {
            return nullptr;
        }
    }
    return csv::read_view_with(parser, csv::Scanner::Default);
}

} // extern "C"
