// The row view: rows read into storage the parser keeps and reuses, handed
// out until the next read instead of allocated for the caller.
#include "csv_internal.h"
#include "row_view_storage.h"

#include <cstdlib>
#include <cstring>

using csv::RowView;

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
bool csv::grow_view_bytes(RowView &view, size_t used, size_t n) {
    size_t needed = used + n + 1;
    if (needed < n) {
        return false;
    }
    size_t size = view.bytes_size < csv::kViewFirstBytes ? csv::kViewFirstBytes : view.bytes_size;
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
    char *old = view.bytes;
    if (used > 0) {
        memcpy(grown, old, used);
    }
    for (int i = 0; i < view.row.numFields; ++i) {
        view.row.fields[i] = grown + (view.row.fields[i] - old);
    }
    free(old);
    view.bytes = grown;
    view.bytes_size = size;
    csv::note_view_buffers(view);
    return true;
}

namespace {

// A per-field array of `*room` entries cut back to kShrinkFieldsTo, after a
// huge row, once a row of no more than that many fields has been read.
template <class T> void shrink_per_field(T **array, size_t *room, int fields) {
    if (*room > csv::kShrinkFieldsAbove && static_cast<size_t>(fields) <= csv::kShrinkFieldsTo) {
        size_t bytes = *room * sizeof(T);
        void *block = *array;
        shrink_block(&block, &bytes, csv::kShrinkFieldsTo * sizeof(T));
        *array = static_cast<T *>(block);
        *room = bytes / sizeof(T);
    }
}

void shrink_after_a_small_row(RowView &view) {
    if (view.bytes_size > csv::kShrinkBytesAbove && view.bytes_used <= csv::kShrinkBytesTo) {
        void *block = view.bytes;
        shrink_block(&block, &view.bytes_size, csv::kShrinkBytesTo);
        view.bytes = static_cast<char *>(block);
    }
    shrink_per_field(&view.row.fields, &view.field_room, view.row.numFields);
    shrink_per_field(&view.lengths, &view.length_room, view.row.numFields);
}

} // namespace

bool csv::start_view_row(RowView &view) {
    shrink_after_a_small_row(view);
    view.row.numFields = 0;
    view.bytes_used = 0;
    if (view.row.fields == nullptr) {
        view.row.fields = static_cast<char **>(malloc(csv::kViewFirstFields * sizeof(char *)));
        if (view.row.fields == nullptr) {
            return false;
        }
        view.field_room = csv::kViewFirstFields;
    }
    if (view.bytes == nullptr) {
        view.bytes = static_cast<char *>(malloc(csv::kViewFirstBytes));
        if (view.bytes == nullptr) {
            return false;
        }
        view.bytes_size = csv::kViewFirstBytes;
    }
    view.storage_ready = true; // unless a buffer is still oversized: shrunk at the next row
    csv::note_view_buffers(view);
    return true;
}

bool csv::grow_view_fields(RowView &view) {
    size_t bytes = view.field_room * sizeof(char *);
    void *block = view.row.fields;
    if (view.field_room > SIZE_MAX / sizeof(char *) / 2 ||
        !grow_block(&block, &bytes, 2 * bytes, csv::kViewFirstFields * sizeof(char *))) {
        return false;
    }
    view.row.fields = static_cast<char **>(block);
    view.field_room = bytes / sizeof(char *);
    csv::note_view_buffers(view);
    return true;
}

bool csv::room_for_lengths(RowView &view, size_t count) {
    if (view.length_room >= count) {
        return true;
    }
    size_t bytes = view.length_room * sizeof(size_t);
    void *block = view.lengths;
    if (count > SIZE_MAX / sizeof(size_t) || !grow_block(&block, &bytes, count * sizeof(size_t),
                                                         csv::kViewFirstFields * sizeof(size_t))) {
        return false;
    }
    view.lengths = static_cast<size_t *>(block);
    view.length_room = bytes / sizeof(size_t);
    csv::note_view_buffers(view);
    return true;
}

namespace {

// The lengths of the view row's fields into view.lengths, grown to the
// row's count; false when memory runs out. The block reader fills them as it
// reads (view.lengths_ready), so most calls never come here: apart, so that
// theirs needs no stack frame.
[[gnu::noinline]] bool fill_lengths(RowView &view) {
    const auto count = static_cast<size_t>(view.row.numFields);
    if (!csv::room_for_lengths(view, count)) {
        return false;
    }
    char *const *fields = view.row.fields;
    if (view.has_nul) {
        // A field's text ends at its first NUL, before the next field starts.
        for (size_t i = 0; i < count; ++i) {
            view.lengths[i] = strlen(fields[i]);
        }
        return true;
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        view.lengths[i] = static_cast<size_t>(fields[i + 1] - fields[i]) - 1;
    }
    if (count > 0) {
        view.lengths[count - 1] =
            static_cast<size_t>(view.bytes + view.bytes_used - fields[count - 1]) - 1;
    }
    return true;
}

} // namespace

CsvRow *csv::copy_view_row(const RowView &view) {
    const auto count = static_cast<size_t>(view.row.numFields);
    auto *row = static_cast<CsvRow *>(malloc(sizeof(CsvRow)));
    if (row == nullptr) {
        return nullptr;
    }
    constexpr size_t kStep = csv::kFieldArrayStep;
    const size_t room = (count == 0 ? 1 : (count + kStep - 1) / kStep) * kStep;
    auto **fields = static_cast<char **>(malloc(room * sizeof(char *)));
    if (fields == nullptr) {
        free(row);
        return nullptr;
    }
    const bool lengths_known = view.lengths_ready; // a NUL's field cut there
    const char *const bytes_end = view.bytes + view.bytes_size;
    for (size_t i = 0; i < count; ++i) {
        const char *text = view.row.fields[i];
        const size_t length = lengths_known ? view.lengths[i] : strlen(text);
        auto *copy = static_cast<char *>(malloc(length + 1));
        if (copy == nullptr) {
            for (size_t j = 0; j < i; ++j) {
                free(fields[j]);
            }
            free(fields);
            free(row);
            return nullptr;
        }
        csv::copy_terminated(copy, reinterpret_cast<const unsigned char *>(text), length,
                             bytes_end - text >= 8);
        fields[i] = copy;
    }
    row->fields = fields;
    row->numFields = static_cast<int>(count);
    return row;
}

void csv::release_view(RowView &view) {
    free(view.bytes);
    free(view.row.fields);
    free(view.lengths);
    free(view.index.masks); // the offsets lie in the same block
    view = RowView{};
}

extern "C" {

CSV_API const size_t *CsvParser_getRowViewLengths(CsvParser *parser) {
    if (parser == nullptr) {
        return nullptr;
    }
    RowView &view = csv::block_of(parser).view;
    if (!view.handed_out) {
        return nullptr;
    }
    return view.lengths_ready || fill_lengths(view) ? view.lengths : nullptr;
}

CSV_API const CsvRow *CsvParser_getRowView(CsvParser *parser) {
    // The header as CsvParser_getRow reads it: an owned row, kept by the parser.
    return csv::read_view(parser);
}

} // extern "C"
