// The structural index: one pass over a window of the input, from a row's
// start, turns 64-byte blocks' bit masks into the offsets of every field end
// outside quotes (flattened from the masks with a few branches per block, not
// one per field), and keeps per block the masks the rows are then read with
// (StructuralIndex in csv_internal.h; the rows: view_from_index.h).
//
// Which bytes lie inside quotes follows the reading rules (rules.h) in bulk.
// Every quote toggles the quoted state but one: outside quotes, a quote right
// after data (`ab"c`: stored, the field stays unquoted). So the state is the
// prefix XOR of the quotes that toggle; the first guess is all of them, and
// while some quote outside quotes follows data (a byte that is neither a
// quote nor a field end, nor the row's start), the lowest such one is taken
// out and the XOR done again. Each round leaves every quote below the one it
// takes out as the rules treat it, so the last round is exact. CR changes no
// state and reaches no field, so a quote right after a CR would need the byte
// before the CR: such a block is stepped byte by byte through `transition`,
// as is one that needs more than a few rounds.
//
// Written once over the primitives of an instruction set (simd_*.h); the
// library builds the AVX2 instance (structural_index.cpp), the tests the
// others (tests/kernel_hooks.cpp). `index_block` is a function of one block
// and what the bytes before it carry, for any pass that needs the masks.
#pragma once

#include "csv_internal.h"
#include "rules.h"
#include "simd_portable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace csv::structural_index {

using csv::simd::kBlock;

// The bytes one index covers at most; a row longer than that is left to the
// general reader.
inline constexpr size_t kIndexWindow = size_t{16} * 1024;
inline constexpr size_t kIndexBlocks = kIndexWindow / kBlock;

// The masks kept per block, in this order.
inline constexpr size_t kRowEnds = 0;
inline constexpr size_t kDropped = 1;
inline constexpr size_t kMasksPerBlock = 2;

// What the bytes before a block leave to it. A fresh one is the start of a
// row.
struct Carry {
    uint64_t inside = 0;      // all ones when the byte before is inside quotes
    uint64_t after_end = 1;   // 1: the last byte before that is not a CR is a
                              // field end, or the row has none
    uint64_t after_quote = 0; // 1: that byte is a quote
    uint64_t after_cr = 0;    // 1: the byte right before is a CR
};

// One block's reading; bit i is byte i.
struct BlockIndex {
    uint64_t quoted;     // the byte leaves the reader inside quotes
    uint64_t field_ends; // the delimiter or LF outside quotes
    uint64_t row_ends;   // the LF outside quotes
    // The bytes no field's text holds: CRs, opening quotes (those that open a
    // quoted section), and a quote right before a field end, CRs aside (a
    // closing one, or one after data: the field's text leaves it out). A
    // quote whose field end lies in the next block is the caller's to add.
    uint64_t dropped;
    bool has_nul;
    bool starts_with_end; // the first byte of the block that is not a CR is a field end
    int last_byte;        // the last byte that is not a CR, or -1
};

// More rounds than this in one block (quotes after data, one after another)
// and the block is stepped instead.
inline constexpr unsigned kMostRounds = 8;

inline rules::State state_of(const Carry &carry) {
    using rules::State;
    if (carry.inside != 0) {
        return State::InQuotedField; // every state inside quotes reads on alike
    }
    if (carry.after_quote != 0) {
        return State::QuoteInField;
    }
    return carry.after_end != 0 ? State::StartOfField : State::InField;
}

// The block's quoted and field-end masks by the rules, byte by byte, and the
// bytes the steps discard.
inline void step_block(const unsigned char *bytes, uint64_t valid, unsigned char delimiter,
                       const Carry &carry, uint64_t &quoted, uint64_t &field_ends,
                       uint64_t &discarded) {
    rules::State state = state_of(carry);
    quoted = 0;
    field_ends = 0;
    discarded = 0;
    for (unsigned i = 0; i < kBlock && ((valid >> i) & 1) != 0; ++i) {
        const rules::ByteClass c = bytes[i] == delimiter
                                       ? rules::ByteClass::Delimiter
                                       : rules::kClassesWithoutDelimiter[bytes[i]];
        const rules::Step step = rules::transition(state, c);
        if (!rules::within_field(step)) {
            field_ends |= uint64_t{1} << i;
        } else if (step.action == rules::Action::Discard ||
                   step.action == rules::Action::OpenQuote) {
            discarded |= uint64_t{1} << i;
        }
        state = step.next;
        if (rules::is_quoted(state)) {
            quoted |= uint64_t{1} << i;
        }
    }
}

// The index of one block of 64 readable bytes, of which `valid` are the
// input's. Moves `carry` on past the block.
template <class Simd>
[[gnu::always_inline]] inline BlockIndex index_block(const unsigned char *bytes, uint64_t valid,
                                                     unsigned char delimiter, Carry &carry) {
    csv::simd::BlockMasks m = Simd::classify(bytes, delimiter);
    m.quotes &= valid;
    m.ends &= valid;
    m.line_feeds &= valid;
    m.carriage_returns &= valid;
    m.nuls &= valid;
    uint64_t quoted;
    uint64_t field_ends;
    uint64_t discarded = 0;
    bool stepped = (m.quotes & ((m.carriage_returns << 1) | carry.after_cr)) != 0;
    if (!stepped) {
        // Bit i: byte i - 1 (before the block: the carry) is data.
        const uint64_t follows_data =
            ~(((m.quotes | m.ends) << 1) | carry.after_end | carry.after_quote);
        uint64_t toggles = m.quotes;
        for (unsigned round = 0;; ++round) {
            quoted = Simd::prefix_xor(toggles) ^ carry.inside;
            const uint64_t quoted_before = (quoted << 1) | (carry.inside & 1);
            const uint64_t after_data = toggles & ~quoted_before & follows_data;
            if (after_data == 0) {
                discarded = (toggles & ~quoted_before) | m.carriage_returns;
                break;
            }
            if (round == kMostRounds) {
                stepped = true;
                break;
            }
            toggles ^= after_data & (~after_data + 1); // the lowest one toggles nothing
        }
        field_ends = m.ends & ~quoted;
    }
    if (stepped) {
        step_block(bytes, valid, delimiter, carry, quoted, field_ends, discarded);
    }

    BlockIndex b;
    b.quoted = quoted;
    b.field_ends = field_ends;
    b.row_ends = field_ends & m.line_feeds;
    b.has_nul = m.nuls != 0;
    // The bytes from which a field end is reached over CRs alone.
    uint64_t reach = field_ends;
    if (m.carriage_returns != 0) {
        for (uint64_t more = (reach >> 1) & m.carriage_returns & ~reach; more != 0;
             more = (reach >> 1) & m.carriage_returns & ~reach) {
            reach |= more;
        }
    }
    b.dropped = discarded | (m.quotes & (reach >> 1));
    const uint64_t not_cr = ~m.carriage_returns & valid;
    b.starts_with_end = (reach & not_cr & (~not_cr + 1)) != 0;

    carry.inside = (quoted >> 63) != 0 ? ~uint64_t{0} : 0;
    carry.after_cr = m.carriage_returns >> 63;
    b.last_byte = -1;
    for (int i = static_cast<int>(kBlock) - 1; i >= 0; --i) {
        if (((not_cr >> i) & 1) != 0) {
            carry.after_end = (m.ends >> i) & 1;
            carry.after_quote = (m.quotes >> i) & 1;
            b.last_byte = i;
            break;
        }
    }
    return b;
}

// The offsets of the bits of `bits` after `at`, to `out`: eight at a time
// whether or not there are as many (the room past the count is written), so
// that most blocks take no branch on their count. Gives the end of what it
// wrote for real.
template <class Simd>
[[gnu::always_inline]] inline uint32_t *flatten(uint32_t *out, uint32_t at, uint64_t bits) {
    const unsigned n = Simd::bit_count(bits);
    for (unsigned i = 0; i < 8; ++i) {
        out[i] = at + Simd::trailing_zeros(bits);
        bits &= bits - 1;
    }
    if (n > 8) {
        for (unsigned i = 8; i < 16; ++i) {
            out[i] = at + Simd::trailing_zeros(bits);
            bits &= bits - 1;
        }
        for (unsigned i = 16; i < n; ++i) {
            out[i] = at + Simd::trailing_zeros(bits);
            bits &= bits - 1;
        }
    }
    return out + n;
}

// The index's arrays, allocated on its first use; false when memory runs out.
// One block: the masks, then the offsets.
inline bool have_index_storage(StructuralIndex &index) {
    if (index.masks == nullptr) {
        constexpr size_t kMasks = (kIndexBlocks + 1) * kMasksPerBlock;
        void *block =
            malloc(kMasks * sizeof(uint64_t) + (kIndexWindow + kBlock) * sizeof(uint32_t));
        if (block == nullptr) {
            return false;
        }
        index.masks = static_cast<uint64_t *>(block);
        index.ends = reinterpret_cast<uint32_t *>(index.masks + kMasks);
    }
    return true;
}

// The index of the window [p, end), or of its first kIndexWindow bytes, for
// a row that starts at p. False, with the index dropped, when memory runs
// out.
template <class Simd>
[[gnu::always_inline]] inline bool build_index(StructuralIndex &index, const unsigned char *p,
                                               const unsigned char *end, unsigned char delimiter) {
    index.next_row = nullptr;
    if (!have_index_storage(index)) {
        return false;
    }
    const size_t window = static_cast<size_t>(end - p);
    const size_t length = window < kIndexWindow ? window : kIndexWindow;
    Carry carry;
    uint32_t *out = index.ends;
    uint64_t *masks = index.masks;
    bool has_nul = false;
    size_t last_quote = SIZE_MAX; // the last byte before, CRs aside, when a quote
    alignas(32) unsigned char tail[kBlock];
    size_t at = 0;
    for (; at < length; at += kBlock, masks += kMasksPerBlock) {
        const size_t left = length - at;
        const unsigned char *bytes = p + at;
        uint64_t valid = ~uint64_t{0};
        if (left < kBlock) {
            valid = (uint64_t{1} << left) - 1;
            if (window - at < kBlock) {
                memcpy(tail, bytes, left);
                memset(tail + left, 0, kBlock - left);
                bytes = tail;
            }
        }
        const BlockIndex b = index_block<Simd>(bytes, valid, delimiter, carry);
        masks[kRowEnds] = b.row_ends;
        masks[kDropped] = b.dropped;
        if (b.starts_with_end && last_quote != SIZE_MAX) {
            index.masks[last_quote / kBlock * kMasksPerBlock + kDropped] |=
                uint64_t{1} << (last_quote % kBlock);
        }
        if (b.last_byte >= 0) {
            last_quote = carry.after_quote != 0 ? at + static_cast<size_t>(b.last_byte) : SIZE_MAX;
        }
        has_nul |= b.has_nul;
        out = flatten<Simd>(out, static_cast<uint32_t>(at), b.field_ends);
    }
    index.base = p;
    index.window_end = end;
    index.blocks = at / kBlock;
    index.next = 0;
    index.next_row = p;
    index.has_nul = has_nul;
    return true;
}

} // namespace csv::structural_index
