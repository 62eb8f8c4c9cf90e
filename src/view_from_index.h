// The view's rows read from the structural index (structural_index.h): the
// row that starts at `p` is the next one of the parser's index when the index
// was built for this window and reached p; otherwise the window is indexed
// anew from p. A row that does not end in the indexed bytes is declined
// (false, nothing taken) and read by the general reader.
//
// The row goes into the view's buffer as the general reader puts it
// (row_view_storage.h): each field's text and its NUL, one after the other.
// A field that needs no change is copied as it lies (less the CR of a CR LF);
// one with quotes, CRs or NULs is read through `transition` from its first
// byte, runs of other bytes copied whole between the quotes, CRs and NULs the
// index marks.
#pragma once

#include "csv_internal.h"
#include "row_view_storage.h"
#include "rules.h"
#include "structural_index.h"

#include <climits>
#include <cstdint>

namespace csv::structural_index {

// The first special byte of the window at or after `i`, or `end` if none is
// before it.
template <class Simd>
[[gnu::always_inline]] inline size_t next_special(const uint64_t *masks, size_t i, size_t end) {
    size_t block = i / kBlock;
    uint64_t m = masks[block * kMasksPerBlock + kSpecials] & (~uint64_t{0} << (i % kBlock));
    while (m == 0) {
        if (++block * kBlock >= end) {
            return end;
        }
        m = masks[block * kMasksPerBlock + kSpecials];
    }
    const size_t at = block * kBlock + Simd::trailing_zeros(m);
    return at < end ? at : end;
}

// The text of the field [start, end) of the window at `base`, read by the
// rules, to `to` with its NUL; gives the bytes stored (the NUL not counted)
// and in `length` those before the first NUL stored.
template <class Simd>
inline size_t unescape_field(char *to, const unsigned char *base, const uint64_t *masks,
                             size_t start, size_t end, size_t &length) {
    using namespace csv::rules;
    State state = State::StartOfField;
    size_t stored = 0;
    size_t first_nul = SIZE_MAX;
    for (size_t i = start; i < end;) {
        const size_t special = next_special<Simd>(masks, i, end);
        if (special > i) {
            copy_bytes(to + stored, base + i, special - i);
            stored += special - i;
            state = after_run(state);
            i = special;
            if (i == end) {
                break;
            }
        }
        const unsigned char c = base[i++];
        const Step step = transition(state, kClassesWithoutDelimiter[c]);
        if (step.action == Action::Store || step.action == Action::StoreNul) {
            if (step.action == Action::StoreNul && first_nul == SIZE_MAX) {
                first_nul = stored;
            }
            to[stored++] = static_cast<char>(c);
        }
        state = step.next;
    }
    if (after_quote(state) && stored > 0) {
        stored--; // the closing quote
    }
    to[stored] = 0;
    length = first_nul < stored ? first_nul : stored;
    return stored;
}

// The view's next row from the index, as a ViewBlockReader (csv_internal.h).
template <class Simd>
[[gnu::always_inline]] inline bool read_view_row(RowView &view, const unsigned char *p,
                                                 const unsigned char *end, unsigned char delimiter,
                                                 ViewBlockRow &taken) {
    StructuralIndex &index = view.index;
    if (!index.valid || index.window_end != end || index.base + index.row != p) {
        if (!build_index<Simd>(index, p, end, delimiter)) {
            return false;
        }
    }
    // The row's end: the next row end in the masks.
    size_t row_end;
    for (;;) {
        size_t block = index.row / kBlock;
        uint64_t m = 0;
        if (block < index.blocks) {
            m = index.masks[block * kMasksPerBlock + kRowEnds] &
                (~uint64_t{0} << (index.row % kBlock));
        }
        while (m == 0 && ++block < index.blocks) {
            m = index.masks[block * kMasksPerBlock + kRowEnds];
        }
        if (m != 0) {
            row_end = block * kBlock + Simd::trailing_zeros(m);
            break;
        }
        // Not in the bytes indexed: indexed again from the row, unless the
        // index began there.
        if (index.row == 0 || !build_index<Simd>(index, p, end, delimiter)) {
            return false;
        }
    }
    const size_t row_start = index.row;
    const size_t row_length = row_end - row_start; // the LF not counted
    view.row.numFields = 0;
    if (view.bytes_size < row_length + 1 && !csv::grow_view_bytes(view, 0, row_length)) {
        return false;
    }
    const unsigned char *const base = index.base;
    const uint64_t *const masks = index.masks;
    const uint32_t *ends = index.ends + index.next;
    char *const bytes = view.bytes;
    char *to = bytes;
    size_t start = row_start;
    size_t count = 0;
    bool has_nul = false;
    for (;;) {
        if (count == view.field_room && !csv::grow_view_fields(view)) {
            return false;
        }
        if (count == view.length_room && !csv::room_for_lengths(view, count + 1)) {
            return false;
        }
        const size_t field_end = *ends++;
        const bool changed =
            ((masks[field_end / kBlock * kMasksPerBlock + kChangedEnds] >> (field_end % kBlock)) &
             1) != 0;
        size_t length;
        size_t stored;
        if (!changed) {
            stored = field_end - start;
            if (field_end == row_end && stored > 0 && base[field_end - 1] == '\r') {
                stored--; // the CR of a CR LF
            }
            copy_bytes(to, base + start, stored);
            to[stored] = 0;
            length = stored;
        } else {
            stored = unescape_field<Simd>(to, base, masks, start, field_end, length);
            has_nul |= length != stored;
        }
        view.row.fields[count] = to;
        view.lengths[count] = length;
        ++count;
        to += stored + 1;
        if (field_end == row_end) {
            break;
        }
        start = field_end + 1;
    }
    index.next = static_cast<size_t>(ends - index.ends);
    index.row = row_end + 1;
    taken.next = base + row_end + 1;
    taken.fields = static_cast<int>(count);
    taken.used = static_cast<size_t>(to - bytes);
    view.row.numFields = taken.fields;
    view.has_nul = has_nul;
    view.lengths_ready = true;
    return true;
}

} // namespace csv::structural_index
