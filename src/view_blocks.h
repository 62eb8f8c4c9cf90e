// The row view's block reader: a whole row from bit masks of 64 bytes at a
// time, with no branch per field. Written once, over the primitives of an
// instruction set (simd_portable.h, simd_sse2.h, simd_avx2.h). The library
// builds the AVX2 instance (view_blocks.cpp), the one a processor gains
// from; the tests build the others too (tests/kernel_hooks.cpp), so that the
// logic is tested in every build, 32-bit and portable ones included.
//
// Each block gives masks of its quotes, field ends (the delimiter, LF), CRs
// and NULs. Which bytes lie inside quotes is the prefix XOR of the quote mask,
// carried from block to block. That XOR is the reader's quoting exactly as
// long as every quote toggles it, which holds for every quote but one outside
// quotes after data (`ab"c`: stored, opens nothing). Such a quote is one the
// XOR calls opening whose byte before is neither a field end, nor a quote,
// nor the row's start: the block reader then declines the row, as it does a
// row with a NUL or a CR not before a LF, or one that does not end in
// [p, end). The general reader reads a declined row from its first byte;
// nothing of it was taken.
//
// A row read here goes into the view's buffer as the general reader puts it:
// the bytes of the row less the opening quotes, the CRs, and the quote right
// before each field end (a closing one, which the field's text leaves out),
// each field end turned into the NUL of its field; the field array gets the
// start of each field.
//
// From a row's third block on, a run of blocks inside a quoted field is read
// from its quotes, CRs and NULs alone (read_quoted_blocks): the long fields of
// prose that would otherwise pay for every mask of every block.
#pragma once

#include "csv_internal.h"
#include "row_view_storage.h"
#include "simd_portable.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace csv::view_blocks {

using csv::simd::kBlock;

// Room per block: its bytes, the packing's overrun, and the NUL.
inline constexpr size_t kBytesPerBlock = kBlock + 16;

// Where a row's reading is between its blocks.
struct RowSoFar {
    size_t used = 0;         // bytes of the buffer the row took so far
    size_t started = 1;      // fields started: the first at the buffer's start
    uint64_t inside = 0;     // all ones when the byte before the block is inside quotes
    uint64_t after = 1;      // bit 0: that byte is a field end or a quote (or the row starts)
    bool quote_last = false; // that byte is a quote
    size_t quoted_bytes = 0; // read by read_quoted_blocks
};

enum class BlockRead { More, Done, Declined };

// The field ends of a block, `ends`, each turned into its field's NUL in the
// bytes packed to `to` and its field's length, and the next field started
// after it at fields[started++]. Gives where the field after the last end
// starts. Without `kDrops` (nothing of the block dropped), a byte's place in
// the packed bytes is its place in the block: no count of the dropped bytes
// below each end.
template <bool kDrops, class Simd>
[[gnu::always_inline]] inline char *end_fields(uint64_t ends, char *to, uint64_t drop,
                                               char **fields, size_t *lengths, size_t &started,
                                               char *field) {
    [[maybe_unused]] const typename Simd::BitsBelow dropped_below{drop};
    for (; ends != 0; ends &= ends - 1) {
        const auto i = csv::simd::lowest_bit(ends);
        char *nul = to + i;
        if constexpr (kDrops) {
            nul -= dropped_below(i);
        }
        *nul = 0;
        lengths[started - 1] = static_cast<size_t>(nul - field);
        field = nul + 1;
        fields[started++] = field;
    }
    return field;
}

static_assert(csv::kFirstBlockBytes == kBytesPerBlock && csv::kFirstBlockFields == kBlock + 2);

// One block of the row, at `block` (`kFirst`: the row's first); `tail` is
// room for a block that the window's end cuts short.
template <class Simd, bool kFirst>
[[gnu::always_inline]] inline BlockRead
read_row_block(csv::RowView &view, const unsigned char *block, const unsigned char *end,
               unsigned char delimiter, csv::ViewBlockRow &row, RowSoFar &r, unsigned char *tail) {
    constexpr size_t kMostFields = INT_MAX - csv::kViewFirstFields; // as the general reader
    view.row.numFields = static_cast<int>(r.started); // moved along if the buffer grows
    // Most rows' first block needs no other test.
    if (!kFirst || !view.first_block_room) {
        if (view.bytes_size - r.used < kBytesPerBlock &&
            !csv::grow_view_bytes(view, r.used, kBytesPerBlock)) {
            return BlockRead::Declined;
        }
        if (view.field_room < r.started + kBlock + 1) {
            if (r.started > kMostFields || !csv::grow_view_fields(view)) {
                return BlockRead::Declined;
            }
        }
        if (view.length_room < r.started + kBlock + 1 &&
            !csv::room_for_lengths(view, r.started + kBlock + 1)) {
            return BlockRead::Declined;
        }
    }
    const auto left = static_cast<size_t>(end - block);
    const unsigned char *bytes = block;
    uint64_t valid = ~uint64_t{0};
    if (left < kBlock) {
        if (left == 0) {
            row.past_window = true;
            return BlockRead::Declined;
        }
        bytes = csv::simd::readable_block(block, end, tail);
        valid = (uint64_t{1} << left) - 1;
    }
    csv::simd::BlockMasks m = Simd::classify(bytes, delimiter);
    if (left < kBlock) {
        m.quotes &= valid;
        m.ends &= valid;
        m.carriage_returns &= valid;
        m.nuls &= valid;
    }
    const uint64_t quoted = Simd::prefix_xor(m.quotes) ^ r.inside; // after each byte
    const uint64_t quoted_before = (quoted << 1) | (r.inside & 1);
    const uint64_t opening = m.quotes & ~quoted_before;
    const uint64_t after_end_or_quote = ((m.quotes | m.ends) << 1) | r.after;
    const uint64_t field_ends = m.ends & ~quoted;
    const uint64_t row_end = field_ends & m.line_feeds;
    // The bits up to the row's end (its lowest bit and those below).
    const uint64_t upto = row_end != 0 ? row_end ^ (row_end - 1) : valid;
    // A CR before a LF (in this block or the next) is dropped, as every
    // CR is; one before a field end stands between it and a closing quote.
    uint64_t cr_lf = 0;
    uint64_t cr_before_end = 0;
    uint64_t refused = m.nuls;
    if (m.carriage_returns != 0) {
        const uint64_t next_is_lf = left > kBlock && block[kBlock] == '\n' ? 1 : 0;
        cr_lf = m.carriage_returns & ((m.line_feeds >> 1) | next_is_lf << 63);
        cr_before_end = cr_lf & ~quoted; // the LF is outside quotes as the CR is
        refused |= m.carriage_returns & ~cr_lf;
    }
    if (((opening & ~after_end_or_quote) | refused) & upto) {
        return BlockRead::Declined; // a quote after data outside quotes, a lone CR or a NUL
    }
    if (row_end == 0 && left <= kBlock) {
        row.past_window = true;
        return BlockRead::Declined; // the row goes on past the window
    }
    const uint64_t ends_or_cr = field_ends | cr_before_end;
    const uint64_t drop = (opening | (m.quotes & (ends_or_cr >> 1)) | cr_lf) & upto;
    if (r.quote_last && (ends_or_cr & 1) != 0) {
        r.used--; // the closing quote, the previous block's last byte
    }
    char *const to = view.bytes + r.used;
    // A row that ends in the block's first half (most short rows) needs
    // only that half packed.
    const size_t kept = row_end != 0 && csv::simd::lowest_bit(row_end) < kBlock / 2
                            ? Simd::pack_front(to, bytes, drop)
                            : Simd::pack(to, bytes, drop);
    char **const fields = view.row.fields;
    size_t *const lengths = view.lengths;
    char *field = fields[r.started - 1]; // where the field being read starts
    field = drop == 0 ? end_fields<false, Simd>(field_ends & upto, to, drop, fields, lengths,
                                                r.started, field)
                      : end_fields<true, Simd>(field_ends & upto, to, drop, fields, lengths,
                                               r.started, field);
    if (row_end != 0) {
        if (r.started > kMostFields) {
            return BlockRead::Declined; // the general reader tells whether it is too many
        }
        row.next = block + csv::simd::lowest_bit(row_end) + 1;
        row.fields = static_cast<int>(r.started - 1);
        row.used = static_cast<size_t>(field - view.bytes);
        row.quoted_bytes = r.quoted_bytes;
        view.row.numFields = row.fields;
        view.lengths_ready = true;
        return BlockRead::Done;
    }
    r.used += kept;
    r.inside = quoted >> 63 != 0 ? ~uint64_t{0} : 0;
    r.after = (m.quotes | m.ends) >> 63;
    r.quote_last = (m.quotes >> 63) != 0;
    return BlockRead::More;
}

// The blocks of a quoted field from `block` on, while the byte before is
// inside quotes, read with none of the masks above: a block that stays inside
// quotes, or leaves them only between the two quotes of a doubled pair, holds
// no field end and nothing to decline, and is stored less the second quote of
// each pair. Stops at a block with a CR or NUL or any other quote, at one
// with fewer than two bytes of the window after it (whose row end, or lack of
// one, read_row_block tells), and where the view's buffer has no room for
// another block (read_row_block grows it). Gives the block it stopped at. (r.after and r.quote_last
// say nothing while the byte before is inside quotes: they are left as they are.)
template <class Simd>
[[gnu::always_inline]] inline const unsigned char *
read_quoted_blocks(csv::RowView &view, const unsigned char *block, const unsigned char *end,
                   RowSoFar &r) {
    // Blocks with two bytes of the window after them (pack_two reads them),
    // and with room for the packing's overrun after each.
    const unsigned char *const first = block;
    const auto after = static_cast<size_t>(end - block);
    const size_t in_window = after >= kBlock + 2 ? (after - kBlock - 2) / kBlock + 1 : 0;
    const size_t room = view.bytes_size - r.used;
    const size_t with_room = room >= kBytesPerBlock ? (room - kBytesPerBlock) / kBlock + 1 : 0;
    char *to = view.bytes + r.used;
    // No branch on a block's quotes: a doubled one lies in a block in three
    // or four, at random.
    for (size_t n = in_window < with_room ? in_window : with_room; n != 0; --n, block += kBlock) {
        const csv::simd::InsideMasks m = Simd::classify_inside(block);
        const uint64_t quoted = ~Simd::prefix_xor(m.quotes); // after each byte
        // Each byte after which quotes are left must be a quote with a quote
        // after it in the block, which enters them again.
        const uint64_t left = ~quoted & ~(m.quotes & (m.quotes >> 1));
        if ((m.stops | left) != 0) {
            break;
        }
        const uint64_t drop = m.quotes & ~((quoted << 1) | 1); // the second quote of each pair
        to += Simd::bit_count(drop) <= 2 ? Simd::pack_two(to, block, drop)
                                         : Simd::pack(to, block, drop);
    }
    r.quoted_bytes += static_cast<size_t>(block - first);
    r.used = static_cast<size_t>(to - view.bytes);
    return block;
}

// Always inlined, into an instance that carries its instruction set's target
// attribute, where the primitives are inlined in turn. The first block is
// read apart from the loop, so that it is read with the state a row starts
// with as constants: most rows of short fields end in it.
template <class Simd>
[[gnu::always_inline]] inline bool
read_view_block_over(csv::RowView &view, const unsigned char *p, const unsigned char *end,
                     unsigned char delimiter, csv::ViewBlockRow &row) {
    RowSoFar r;
    alignas(32) unsigned char tail[kBlock];
    row.past_window = false;
    view.row.numFields = 0;
    view.row.fields[0] = view.bytes;
    BlockRead read = read_row_block<Simd, true>(view, p, end, delimiter, row, r, tail);
    const unsigned char *block = p + kBlock;
    // The second block as the first: a quoted field of a few bytes that the
    // first block's end cuts (most rows that go on past it) would cost the
    // set-up of read_quoted_blocks and one classification more.
    if (read == BlockRead::More) {
        read = read_row_block<Simd, false>(view, block, end, delimiter, row, r, tail);
        block += kBlock;
    }
    for (; read == BlockRead::More; block += kBlock) {
        if (r.inside != 0) [[unlikely]] { // out of the way of the rows of short fields
            block = read_quoted_blocks<Simd>(view, block, end, r);
        }
        read = read_row_block<Simd, false>(view, block, end, delimiter, row, r, tail);
    }
    return read == BlockRead::Done;
}

} // namespace csv::view_blocks
