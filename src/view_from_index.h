// The view's rows read from the structural index (structural_index.h): the
// row that starts at `p` is the next one of the parser's index when the index
// was built for this window and reached p; otherwise the window is indexed
// anew from p. A row that does not end in the indexed bytes is declined
// (false, nothing taken) and the index dropped: a second call indexes the
// window from that row, and where that one declines too, the row is the
// general reader's.
//
// The row goes into the view's buffer as the general reader puts it
// (row_view_storage.h): the row's bytes 64 at a time, less those the index
// drops (CRs, opening quotes, the quote before a field end), packed with no
// branch per byte, then each field end of the index turned into its field's
// NUL at its place in the packed bytes. A block with nothing to drop is one
// plain copy.
#pragma once

#include "csv_internal.h"
#include "row_view_storage.h"
#include "structural_index.h"

#include <cstdint>
#include <cstring>

namespace csv::structural_index {

// The index's mask `which` for the 64 bytes from `at` on (bits past the
// indexed blocks clear).
inline uint64_t mask_from(const StructuralIndex &index, size_t which, size_t at) {
    const size_t block = at / kBlock;
    const unsigned shift = at % kBlock;
    uint64_t m = index.masks[block * kMasksPerBlock + which] >> shift;
    if (shift != 0 && block + 1 < index.blocks) {
        m |= index.masks[(block + 1) * kMasksPerBlock + which] << (kBlock - shift);
    }
    return m;
}

// The row taken: the index moves on past it, and the view gets its count
// and lengths.
inline bool took_row(RowView &view, size_t count, size_t row_end, const uint32_t *ends,
                     const char *after, ViewBlockRow &taken) {
    StructuralIndex &index = view.index;
    index.next = static_cast<size_t>(ends - index.ends);
    index.next_row = index.base + row_end + 1;
    taken.next = index.base + row_end + 1;
    taken.fields = static_cast<int>(count);
    taken.used = static_cast<size_t>(after - view.bytes);
    taken.quoted_bytes = 0;
    view.row.numFields = taken.fields;
    view.has_nul = index.has_nul;
    if (index.has_nul) {
        // A NUL of a file ends its field's text.
        for (size_t f = 0; f < count; ++f) {
            view.lengths[f] = strlen(view.row.fields[f]);
        }
    }
    view.lengths_ready = true;
    return true;
}

// Ends field `count` of the view's row, which starts at `field`, at byte `i`
// of the bytes packed at `to` (less those the pack dropped below it): its NUL
// written, its start and length recorded in the view's arrays `fields` and
// `lengths` (held in locals by the callers: a store through a char pointer
// would make the compiler load them again). Gives where the next field
// starts.
template <class BitsBelow>
[[gnu::always_inline]] inline char *end_view_field(char **fields, size_t *lengths, size_t count,
                                                   char *field, char *to, unsigned i,
                                                   const BitsBelow &dropped_below) {
    char *const nul = to + i - dropped_below(i);
    *nul = 0;
    fields[count] = field;
    lengths[count] = static_cast<size_t>(nul - field);
    return nul + 1;
}

// A row that ends within the 64 bytes from its start (`row_length` bytes
// before its LF; most rows of short fields), where the view has room for
// them: one pack of those bytes, and no test per field but the row's end.
template <class Simd>
[[gnu::always_inline]] inline bool read_short_row(RowView &view, const unsigned char *p,
                                                  const unsigned char *end, size_t row_start,
                                                  size_t row_length, ViewBlockRow &taken) {
    StructuralIndex &index = view.index;
    const uint64_t dropped = mask_from(index, kDropped, row_start);
    alignas(32) unsigned char tail[kBlock];
    const unsigned char *const from = csv::simd::readable_block(p, end, tail);
    char *const to = view.bytes;
    if (row_length < kBlock / 2) {
        Simd::pack_front(to, from, dropped);
    } else {
        Simd::pack(to, from, dropped);
    }
    const typename Simd::BitsBelow dropped_below{dropped};
    char **const fields = view.row.fields;
    size_t *const lengths = view.lengths;
    const uint32_t *ends = index.ends + index.next;
    char *field = to;
    size_t count = 0;
    for (;;) {
        const auto i = static_cast<unsigned>(*ends++ - row_start);
        field = end_view_field(fields, lengths, count, field, to, i, dropped_below);
        ++count;
        if (i == row_length) {
            return took_row(view, count, row_start + row_length, ends, field, taken);
        }
    }
}

// The view's next row from the index, as a ViewBlockReader (csv_internal.h).
template <class Simd>
[[gnu::always_inline]] inline bool read_view_row(RowView &view, const unsigned char *p,
                                                 const unsigned char *end, unsigned char delimiter,
                                                 ViewBlockRow &taken) {
    StructuralIndex &index = view.index;
    if (index.next_row != p || index.window_end != end) {
        if (!build_index<Simd>(index, p, end, delimiter)) {
            return false;
        }
    }
    const size_t row_start = static_cast<size_t>(p - index.base);
    // Room for a short row: its bytes with the packing's overrun, and a field
    // per byte, as for the block reader's first block. (A row that starts past
    // the indexed blocks has no masks.)
    constexpr size_t kSlack = kBlock + 16;
    static_assert(kSlack <= kFirstBlockBytes && kBlock <= kFirstBlockFields);
    if (row_start / kBlock < index.blocks && view.first_block_room) {
        if (const uint64_t near = mask_from(index, kRowEnds, row_start); near != 0) {
            return read_short_row<Simd>(view, p, end, row_start, Simd::trailing_zeros(near), taken);
        }
    }
    // The row's end: the next row end in the masks.
    size_t block = row_start / kBlock;
    uint64_t m = 0;
    if (block < index.blocks) {
        m = index.masks[block * kMasksPerBlock + kRowEnds] & (~uint64_t{0} << (row_start % kBlock));
    }
    while (m == 0 && ++block < index.blocks) {
        m = index.masks[block * kMasksPerBlock + kRowEnds];
    }
    if (m == 0) {
        // Not in the bytes indexed: the next call indexes the window anew
        // from the row (unless the index began there, the row is longer than
        // an index holds, or goes on past the window).
        index.next_row = nullptr;
        return false;
    }
    const size_t row_end = block * kBlock + Simd::trailing_zeros(m);
    // Room: the row's bytes, the last block's bytes past it, the packing's
    // overrun.
    view.row.numFields = 0;
    if (view.bytes_size < row_end - row_start + kSlack &&
        !csv::grow_view_bytes(view, 0, row_end - row_start + kSlack)) {
        return false;
    }
    const unsigned char *const base = index.base;
    const uint32_t *ends = index.ends + index.next;
    char *const bytes = view.bytes;
    char *to = bytes;
    char *field = bytes; // where the field being read starts
    size_t count = 0;
    alignas(32) unsigned char tail[kBlock];
    for (size_t at = row_start;; at += kBlock) {
        if (view.field_room < count + kBlock + 1 && !csv::grow_view_fields(view)) {
            return false;
        }
        if (view.length_room < count + kBlock + 1 &&
            !csv::room_for_lengths(view, count + kBlock + 1)) {
            return false;
        }
        const unsigned char *const from = csv::simd::readable_block(base + at, end, tail);
        const uint64_t dropped = mask_from(index, kDropped, at);
        const size_t kept = Simd::pack(to, from, dropped);
        const typename Simd::BitsBelow dropped_below{dropped};
        char **const fields = view.row.fields;
        size_t *const lengths = view.lengths;
        const size_t block_end = at + kBlock;
        for (size_t field_end = *ends; field_end < block_end; field_end = *ends) {
            ++ends;
            const auto i = static_cast<unsigned>(field_end - at);
            field = end_view_field(fields, lengths, count, field, to, i, dropped_below);
            ++count;
            if (field_end == row_end) {
                return took_row(view, count, row_end, ends, field, taken);
            }
        }
        to += kept;
    }
}

} // namespace csv::structural_index
