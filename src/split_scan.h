// The split's scan of one piece of the input, from both states a line feed
// can leave the reader in: at the start of a row (the line feed ended one) or
// inside a quoted field (it was data). Per start state it records what the
// chaining of the pieces needs (split.cpp): the state at the piece's end, the
// rows it ends, and where its first row ends.
//
// For the quoting, the six states of rules.h fold into three: Unquoted (at a
// field's start, or after a quote outside quotes: a quote opens a section),
// AfterData (outside quotes after data: a quote is stored, the section stays
// shut) and Quoted. A block of 64 bytes is read with masks: every quote
// toggles the quoted state, but the first quote after data outside quotes,
// which is found lowest first and taken out of the toggles until none is
// left. A CR right before a quote hides the byte before it from the masks:
// such a block is stepped with `transition` instead, as the tail is.
//
// Once the two scans have joined (they do at the first quoted field whose
// closing quote follows data: the scan from the wrong start stores it), or
// where only the scan from a row's start is needed, a block is read from its
// quotes and line feeds alone (scan_joined_block): where no quote after data
// can open quotes, which is the rule in CSV, the prefix XOR of the quotes is
// the quoting, and the few masks that leave the vector registers are what a
// block costs. A block where one may is taken the exact way.
#pragma once

#include "rules.h"
#include "simd_portable.h"

#include <cstddef>
#include <cstdint>

namespace csv::split {

enum class Quoting : uint8_t { Unquoted, AfterData, Quoted };

// The scan from one start state.
struct StateScan {
    Quoting state;
    long long rows = 0;           // line feeds outside quotes
    long long first_row_end = -1; // offset after the first of them, or -1 (from quotes)
    long long lines_to_first = 0; // line feeds up to and with that one
};

// What the chaining needs of a piece: of the first, the scan from a row's
// start (the input starts there); of the last, only where its first row ends
// from inside quotes (nothing follows it); of the others, both scans whole.
enum class Need : uint8_t { Both, RowStartOnly, QuotesToFirstRow };

struct PieceScan {
    StateScan from_row_start{Quoting::Unquoted};
    StateScan from_quotes{Quoting::Quoted};
    long long line_feeds = 0; // whatever the state
    long long offset = 0;     // of the next byte to scan, in the input
    Need need = Need::Both;
    // Both scans in one state at a block's end, the first row end from
    // quotes known: from there on they are the same scan, so only the one
    // from a row's start goes on, and `settle` gives the other its result.
    bool joined = false;
    long long rows_apart = 0; // from_quotes.rows - from_row_start.rows when joined
    bool done = false;        // nothing more is needed of the piece's bytes
};

// The scan from quotes, completed from the one it joined.
inline void settle(PieceScan &piece) {
    if (piece.joined) {
        piece.from_quotes.rows = piece.from_row_start.rows + piece.rows_apart;
        piece.from_quotes.state = piece.from_row_start.state;
    }
}

inline rules::State full_state(Quoting q) {
    switch (q) {
    case Quoting::AfterData:
        return rules::State::InField;
    case Quoting::Quoted:
        return rules::State::InQuotedField;
    default:
        return rules::State::StartOfField;
    }
}

inline Quoting quoting_of(rules::State s) {
    if (rules::is_quoted(s)) {
        return Quoting::Quoted;
    }
    return s == rules::State::InField ? Quoting::AfterData : Quoting::Unquoted;
}

// n bytes with `transition`, one at a time, for one start state. Kept out of
// the block loop, and by value, so that the loop's counts stay in registers.
[[gnu::noinline]] inline StateScan step_bytes(StateScan scan, const rules::ByteClasses &classes,
                                              const unsigned char *p, size_t n, long long offset,
                                              long long line_feeds_before) {
    rules::State state = full_state(scan.state);
    long long lines = line_feeds_before;
    for (size_t i = 0; i < n; ++i) {
        const rules::ByteClass c = classes[p[i]];
        const rules::Step step = rules::transition(state, c);
        if (c == rules::ByteClass::LineFeed) {
            ++lines;
        }
        if (step.action == rules::Action::EndRow) {
            if (scan.first_row_end < 0) {
                scan.first_row_end = offset + static_cast<long long>(i) + 1;
                scan.lines_to_first = lines;
            }
            ++scan.rows;
        }
        state = step.next;
    }
    scan.state = quoting_of(state);
    return scan;
}

// The quoting state between blocks, as masks: the block loop carries it
// through an XOR and a shift rather than through a load from a table.
struct Carry {
    uint64_t quoted;     // all ones inside quotes, else 0
    uint64_t after_data; // 1 when the last byte but CRs was data (read outside quotes only)
};

inline Carry carry_of(Quoting q) {
    return {q == Quoting::Quoted ? ~uint64_t{0} : 0, q == Quoting::AfterData ? uint64_t{1} : 0};
}

inline Quoting quoting_of(Carry c) {
    if (c.quoted != 0) {
        return Quoting::Quoted;
    }
    return c.after_data != 0 ? Quoting::AfterData : Quoting::Unquoted;
}

// One start state's scan inside the block loop: StateScan with its state as
// a Carry.
struct BlockScan {
    Carry carry;
    long long rows;
    long long first_row_end;
    long long lines_to_first;

    explicit BlockScan(const StateScan &scan)
        : carry(carry_of(scan.state)), rows(scan.rows), first_row_end(scan.first_row_end),
          lines_to_first(scan.lines_to_first) {}

    StateScan state_scan() const {
        StateScan scan{quoting_of(carry)};
        scan.rows = rows;
        scan.first_row_end = first_row_end;
        scan.lines_to_first = lines_to_first;
        return scan;
    }
};

// The masks of a block that both start states share.
struct BlockBits {
    uint64_t quotes;
    uint64_t line_feeds;
    uint64_t carriage_returns;
    uint64_t data;         // bytes after which a quote outside quotes is stored
    uint64_t quote_parity; // prefix_xor(quotes): what both states start from
};

// n bytes with `transition`, for a scan inside the block loop.
inline void step_bytes(BlockScan &scan, const rules::ByteClasses &classes, const unsigned char *p,
                       size_t n, long long offset, long long line_feeds_before) {
    scan = BlockScan(step_bytes(scan.state_scan(), classes, p, n, offset, line_feeds_before));
}

// One block for one start state; false, with nothing changed, when a CR
// stands right before a quote (the block is stepped instead).
template <class Simd, bool kFirstRow>
[[gnu::always_inline]] inline bool scan_block(BlockScan &scan, const BlockBits &b, long long offset,
                                              long long line_feeds_before) {
    if (__builtin_expect(((b.carriage_returns << 1) & b.quotes) != 0, 0)) {
        return false;
    }
    const uint64_t after_data = (b.data << 1) | scan.carry.after_data;
    uint64_t toggles = b.quotes;
    uint64_t quoted = b.quote_parity ^ scan.carry.quoted; // after each byte
    // A quote that toggles leaves the quotes open after it only if they were
    // shut before it: after data, that is the quote that is stored instead.
    // The lowest such quote is sure; the rest may move once it is taken out.
    uint64_t stored = toggles & after_data & quoted;
    while (__builtin_expect(stored != 0, 0)) {
        toggles &= ~(stored & (0 - stored));
        quoted = Simd::prefix_xor(toggles) ^ scan.carry.quoted;
        stored = toggles & after_data & quoted;
    }
    const uint64_t row_ends = b.line_feeds & ~quoted;
    // Only the first row end is looked for: whether a block ends a row
    // follows the data, and a branch on it would be mispredicted.
    if (kFirstRow && scan.first_row_end < 0 && row_ends != 0) {
        const unsigned at = simd::lowest_bit(row_ends);
        const uint64_t upto = at == 63 ? ~uint64_t{0} : (uint64_t{2} << at) - 1;
        scan.first_row_end = offset + at + 1;
        scan.lines_to_first = line_feeds_before + __builtin_popcountll(b.line_feeds & upto);
    }
    scan.rows += __builtin_popcountll(row_ends);
    // The state after the block: a CR changes none, so the last other byte
    // tells it; the quoting after the last byte is that after it.
    scan.carry.quoted = static_cast<uint64_t>(static_cast<int64_t>(quoted) >> 63);
    if (__builtin_expect(static_cast<int64_t>(b.carriage_returns) < 0, 0)) {
        const uint64_t others = ~b.carriage_returns;
        if (others != 0) {
            scan.carry.after_data = (b.data >> (63 - __builtin_clzll(others))) & 1;
        }
    } else {
        scan.carry.after_data = b.data >> 63;
    }
    return true;
}

// Whether the last byte of [from, p) but CRs is data, or `before` when
// there is none. Read back, one byte at a time: at most a run of CRs.
inline uint64_t data_before(const rules::ByteClasses &classes, const unsigned char *from,
                            const unsigned char *p, uint64_t before) {
    while (p > from) {
        --p;
        const rules::ByteClass c = classes[*p];
        if (c != rules::ByteClass::CarriageReturn) {
            return c == rules::ByteClass::Ordinary || c == rules::ByteClass::Nul ? 1 : 0;
        }
    }
    return before;
}

// The block at p for the scan from a row's start alone, where p[-1] is in
// the input: its quoting from the quotes alone, when no quote after data
// (or after a CR) opens quotes, which is the rule in CSV; else false, with
// nothing changed, and the exact scan_block takes the block. Keeps no
// `after_data`: the next block reads the byte before it itself.
template <class Simd>
[[gnu::always_inline]] inline bool scan_joined_block(BlockScan &scan, const unsigned char *p,
                                                     unsigned char delimiter,
                                                     long long &line_feeds) {
    const simd::QuoteMarks m = Simd::quote_marks(p, delimiter);
    const uint64_t quoted = Simd::prefix_xor(m.quotes) ^ scan.carry.quoted;
    if (__builtin_expect((m.quotes_after_data & quoted) != 0, 0)) {
        return false;
    }
    scan.rows += __builtin_popcountll(m.line_feeds & ~quoted);
    line_feeds += __builtin_popcountll(m.line_feeds);
    scan.carry.quoted = static_cast<uint64_t>(static_cast<int64_t>(quoted) >> 63);
    return true;
}

// The masks of the block at p.
template <class Simd>
[[gnu::always_inline]] inline BlockBits block_bits(const unsigned char *p,
                                                   unsigned char delimiter) {
    const simd::BlockMasks m = Simd::classify(p, delimiter);
    BlockBits b;
    b.quotes = m.quotes;
    b.line_feeds = m.line_feeds;
    b.carriage_returns = m.carriage_returns;
    b.data = ~(m.quotes | m.ends | m.carriage_returns);
    b.quote_parity = Simd::prefix_xor(m.quotes);
    return b;
}

// [p, p + n) of the input at piece.offset, scanned on from the states the
// piece needs: both until they join, then the one from a row's start alone,
// each in a loop of its own.
template <class Simd>
[[gnu::always_inline]] inline void scan_bytes(PieceScan *into, const rules::ByteClasses &classes,
                                              unsigned char delimiter, const unsigned char *p,
                                              size_t n) {
    // On copies: the reads through `p` may alias whatever `piece` is, and
    // the counts would go to memory at every block.
    PieceScan piece = *into;
    BlockScan row_start(piece.from_row_start);
    BlockScan quotes(piece.from_quotes);
    long long line_feeds = piece.line_feeds;
    long long offset = piece.offset;
    const bool from_row_start = piece.need != Need::QuotesToFirstRow;
    const bool from_quotes = piece.need != Need::RowStartOnly;
    while (n >= simd::kBlock && from_quotes && !piece.joined && !piece.done) {
        const BlockBits b = block_bits<Simd>(p, delimiter);
        if (from_row_start && !scan_block<Simd, false>(row_start, b, offset, line_feeds)) {
            step_bytes(row_start, classes, p, simd::kBlock, offset, line_feeds);
        }
        // Inside quotes a block without a quote changes nothing: no row
        // ends, and the quotes stay open (a text without quotes, or a long
        // quoted field, costs one branch a block).
        if ((b.quotes != 0) | (quotes.carry.quoted == 0)) {
            if (!scan_block<Simd, true>(quotes, b, offset, line_feeds)) {
                step_bytes(quotes, classes, p, simd::kBlock, offset, line_feeds);
            }
            if (quotes.first_row_end >= 0) {
                if (!from_row_start) {
                    piece.done = true;
                } else if (quoting_of(quotes.carry) == quoting_of(row_start.carry)) {
                    piece.joined = true;
                    piece.rows_apart = quotes.rows - row_start.rows;
                }
            }
        }
        line_feeds += __builtin_popcountll(b.line_feeds);
        offset += static_cast<long long>(simd::kBlock);
        p += simd::kBlock;
        n -= simd::kBlock;
    }
    // One block the exact way (the first of the range has no byte before it
    // to read, and a block that the joined scan declines needs it), then
    // the joined scan for as long as it takes the blocks.
    while (n >= simd::kBlock && from_row_start) {
        const BlockBits b = block_bits<Simd>(p, delimiter);
        if (!scan_block<Simd, false>(row_start, b, offset, line_feeds)) {
            step_bytes(row_start, classes, p, simd::kBlock, offset, line_feeds);
        }
        line_feeds += __builtin_popcountll(b.line_feeds);
        offset += static_cast<long long>(simd::kBlock);
        p += simd::kBlock;
        n -= simd::kBlock;
        const unsigned char *const from = p;
        while (n >= simd::kBlock && scan_joined_block<Simd>(row_start, p, delimiter, line_feeds)) {
            p += simd::kBlock;
            n -= simd::kBlock;
        }
        offset += p - from;
        row_start.carry.after_data = data_before(classes, from, p, row_start.carry.after_data);
    }
    if (n > 0 && !piece.done) {
        if (from_row_start) {
            step_bytes(row_start, classes, p, n, offset, line_feeds);
        }
        if (from_quotes && !piece.joined) {
            step_bytes(quotes, classes, p, n, offset, line_feeds);
        }
        for (size_t i = 0; i < n; ++i) {
            line_feeds += p[i] == '\n' ? 1 : 0;
        }
        offset += static_cast<long long>(n);
    }
    piece.from_row_start = row_start.state_scan();
    piece.from_quotes = quotes.state_scan();
    piece.line_feeds = line_feeds;
    piece.offset = offset;
    *into = piece;
}

// The scan of a range with the fastest primitives this processor has
// (split_scan.cpp). Ranges other than the last should be whole blocks: a
// tail is stepped byte by byte.
using ScanFunction = void (*)(PieceScan &piece, const rules::ByteClasses &classes,
                              unsigned char delimiter, const unsigned char *p, size_t n);
ScanFunction fastest_scan();
// Every scan this build has, the portable one first (for the tests).
void scan_portable(PieceScan &piece, const rules::ByteClasses &classes, unsigned char delimiter,
                   const unsigned char *p, size_t n);

} // namespace csv::split
