// The vector primitives the view's structural index (structural_index.h) and the
// line counts are written over, in plain C++: words of the processor's
// register width as vectors of bytes (SWAR), so that the block reader runs in
// every build, 32-bit and big-endian too. One struct of static functions per
// instruction set; simd_sse2.h and simd_avx2.h hold the others, with the same
// names.
//
// A block is 64 bytes; its masks have bit i set for byte i.
#pragma once

#include "scanner_portable.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace csv::simd {

inline constexpr size_t kBlock = 64;

// The 64 bytes from p: in place, or, where the window ends before them, its
// last bytes copied to `tail` and the rest of it zeros.
inline const unsigned char *readable_block(const unsigned char *p, const unsigned char *end,
                                           unsigned char *tail) {
    const auto left = static_cast<size_t>(end - p);
    if (left >= kBlock) {
        return p;
    }
    memcpy(tail, p, left);
    memset(tail + left, 0, kBlock - left);
    return tail;
}

// The bytes of a block the block reader tells apart.
struct BlockMasks {
    uint64_t quotes;
    uint64_t ends; // the delimiter and LF
    uint64_t line_feeds;
    uint64_t carriage_returns;
    uint64_t nuls;
};

// What a block read inside quotes holds besides data: its quotes, and its
// CRs and NULs (`stops`), the bytes a long quoted field is read on past.
struct InsideMasks {
    uint64_t quotes;
    uint64_t stops;
};

// What the split's scan reads of a block once its start states have joined
// (split_scan.h): the quotes, the line feeds, and the quotes right after a
// byte that is neither a quote, a LF nor the delimiter, the byte before the
// block (p[-1]) included. A CR counts as such a byte: the scan looks at
// those quotes again where it matters.
struct QuoteMarks {
    uint64_t quotes;
    uint64_t line_feeds;
    uint64_t quotes_after_data;
};

// The SWAR word: 64 bits where registers are, else 32, so that a 32-bit
// build does not spend pairs of registers (and spills) on each step.
using Word = std::conditional_t<(UINTPTR_MAX > 0xFFFFFFFFU), uint64_t, uint32_t>;
inline constexpr unsigned kWordBytes = sizeof(Word);
inline constexpr unsigned kWordsPerBlock = kBlock / kWordBytes;
inline constexpr Word kOnes = ~Word{0} / 0xFF; // 0x01 in every byte
inline constexpr Word kHighs = kOnes * 0x80;
inline constexpr Word kLows = ~kHighs;

// The index of the lowest bit set in m (not 0). In halves where registers
// are 32-bit, where gcc would call a library function for it.
inline unsigned lowest_bit(uint64_t m) {
    if constexpr (kWordBytes == 8) {
        return static_cast<unsigned>(__builtin_ctzll(m));
    } else {
        const auto low = static_cast<uint32_t>(m);
        return low != 0 ? static_cast<unsigned>(__builtin_ctz(low))
                        : 32 + static_cast<unsigned>(__builtin_ctz(static_cast<uint32_t>(m >> 32)));
    }
}

// How a word drops the bytes of a mask (a bit a byte): the kept bytes are
// masked, then moved down by one, two (and four) bytes in turn, each by the
// bits of its count of dropped bytes below it (a compress by stages, as of
// bits; no two bytes ever meet). The moves of a stage are masks of the bytes'
// places at that stage.
inline constexpr unsigned kPackStages = kWordBytes == 8 ? 3 : 2;

struct PackSteps {
    Word keep;
    Word moves[kPackStages];
};

struct PackStepTable {
    PackSteps of[1U << kWordBytes];
    unsigned char kept[1U << kWordBytes];
};

constexpr PackStepTable make_pack_steps() {
    PackStepTable table{};
    for (unsigned drop = 0; drop < (1U << kWordBytes); ++drop) {
        PackSteps &steps = table.of[drop];
        unsigned below = 0; // dropped bytes below byte i
        for (unsigned i = 0; i < kWordBytes; ++i) {
            if ((drop >> i) & 1) {
                ++below;
                continue;
            }
            steps.keep |= Word{0xFF} << (8 * i);
            unsigned at = i;
            for (unsigned stage = 0; stage < kPackStages; ++stage) {
                if ((below >> stage) & 1) {
                    steps.moves[stage] |= Word{0xFF} << (8 * at);
                    at -= 1U << stage;
                }
            }
        }
        table.kept[drop] = static_cast<unsigned char>(kWordBytes - below);
    }
    return table;
}

alignas(64) inline constexpr PackStepTable kPackSteps = make_pack_steps();

// The bits set in each byte value.
struct BitCountTable {
    unsigned char of[256];
};

constexpr BitCountTable make_bit_counts() {
    BitCountTable table{};
    for (unsigned n = 1; n < 256; ++n) {
        table.of[n] = static_cast<unsigned char>(table.of[n / 2] + (n & 1));
    }
    return table;
}

inline constexpr BitCountTable kBitCounts = make_bit_counts();

struct Portable {
    // The masks of the 64 bytes at p, a word at a time (unrolled, so that
    // each word's bits move to their place by a shift of fixed size).
    static BlockMasks classify(const unsigned char *p, unsigned char delimiter) {
        const Word delimiter_low = kOnes * (delimiter & 0x7FU);
        const Word delimiter_high = kOnes * (delimiter & 0x80U);
        BlockMasks m{};
#pragma GCC unroll 16
        for (unsigned word = 0; word < kWordsPerBlock; ++word) {
            const Word w = load_little_endian(p + size_t{kWordBytes} * word);
            // A byte equals c when its low seven bits do, which their sum
            // with 0x7F tells without a carry out of the byte, and its high
            // bit does; the compares share both halves of the word.
            const Word low = w & kLows;
            const Word high_clear = ~w & kHighs;
            const auto equal = [low, high_clear](Word c_low, Word c_high) {
                return ~((low ^ c_low) + kLows) & (high_clear ^ c_high);
            };
            const Word line_feeds = equal(kOnes * '\n', 0);
            const unsigned at = kWordBytes * word;
            m.quotes |= high_bits(equal(kOnes * '"', 0)) << at;
            m.line_feeds |= high_bits(line_feeds) << at;
            m.ends |= high_bits(line_feeds | equal(delimiter_low, delimiter_high)) << at;
            m.carriage_returns |= high_bits(equal(kOnes * '\r', 0)) << at;
            m.nuls |= high_bits(equal(0, 0)) << at;
        }
        return m;
    }

    // As InsideMasks says.
    static InsideMasks classify_inside(const unsigned char *p) {
        const BlockMasks m = classify(p, ','); // whose ends are not looked at
        return {m.quotes, m.carriage_returns | m.nuls};
    }

    // As QuoteMarks says; reads p[-1].
    static QuoteMarks quote_marks(const unsigned char *p, unsigned char delimiter) {
        const BlockMasks m = classify(p, delimiter);
        const unsigned char before = p[-1];
        const uint64_t end_before = before == '"' || before == '\n' || before == delimiter ? 1 : 0;
        const uint64_t after_end = ((m.quotes | m.ends) << 1) | end_before;
        return {m.quotes, m.line_feeds, m.quotes & ~after_end};
    }

    // Bit i set when an odd number of the bits 0..i of `m` are: each step
    // doubles the span of bits that are folded in.
    static uint64_t prefix_xor(uint64_t m) {
        for (unsigned shift = 1; shift < 64; shift *= 2) {
            m ^= m << shift;
        }
        return m;
    }

    // The 64 bytes at `from` less those of `drop`, packed to `to`; writes up
    // to 16 bytes past what it keeps (here: a word). Gives the bytes kept.
    static size_t pack(char *to, const unsigned char *from, uint64_t drop) {
        return pack_words<kWordsPerBlock>(to, from, drop);
    }

    // As pack, for a `drop` of at most two bytes; may read the two bytes
    // after the block (here it does not).
    static size_t pack_two(char *to, const unsigned char *from, uint64_t drop) {
        return pack(to, from, drop);
    }

    // As pack, over the first 32 bytes alone (the bits of `drop` past them
    // are not looked at): what a row that ends there needs.
    static size_t pack_front(char *to, const unsigned char *from, uint64_t drop) {
        return pack_words<kWordsPerBlock / 2>(to, from, drop);
    }

    // The first `Words` words of the block, packed as pack packs them.
    template <unsigned Words>
    static size_t pack_words(char *to, const unsigned char *from, uint64_t drop) {
        constexpr unsigned kBytes = Words * kWordBytes;
        if ((drop & (~uint64_t{0} >> (kBlock - kBytes))) == 0) {
            memcpy(to, from, kBytes);
            return kBytes;
        }
        char *const start = to;
        // A word a step, the same steps whatever it drops: no branch to
        // mispredict on the quotes of short fields.
#pragma GCC unroll 16
        for (unsigned word = 0; word < Words; ++word) {
            const auto dropped =
                static_cast<unsigned>(drop >> (kWordBytes * word)) & ((1U << kWordBytes) - 1);
            const PackSteps &steps = kPackSteps.of[dropped];
            Word w = load_little_endian(from + size_t{kWordBytes} * word) & steps.keep;
            for (unsigned stage = 0; stage < kPackStages; ++stage) {
                const Word moving = w & steps.moves[stage];
                w = (w ^ moving) | (moving >> (8U << stage));
            }
            store_little_endian(to, w);
            to += kPackSteps.kept[dropped];
        }
        return static_cast<size_t>(to - start);
    }

    // The count of the bits of `m` below bit i (< 64), for one m and each i
    // of a block's fields: the count before each byte summed once, then a
    // table for the bits of i's own byte. No count per field, which without
    // POPCNT costs a dozen steps.
    class BitsBelow {
      public:
        explicit BitsBelow(uint64_t m) {
            unsigned before = 0;
            for (unsigned byte = 0; byte < 8; ++byte) {
                bytes_[byte] = static_cast<unsigned char>(m >> (8 * byte));
                before_[byte] = static_cast<unsigned char>(before);
                before += kBitCounts.of[bytes_[byte]];
            }
        }

        unsigned operator()(unsigned i) const {
            return before_[i / 8] + kBitCounts.of[bytes_[i / 8] & ((1U << (i % 8)) - 1)];
        }

      private:
        unsigned char bytes_[8];  // of m
        unsigned char before_[8]; // bits of m in the bytes before
    };

    static long long line_feeds(const unsigned char *p, const unsigned char *end) {
        return PortableScanner::line_feeds(p, end);
    }

    // The bits set in m, by the table of a byte's.
    static unsigned bit_count(uint64_t m) {
        unsigned n = 0;
        for (unsigned byte = 0; byte < 8; ++byte) {
            n += kBitCounts.of[(m >> (8 * byte)) & 0xFF];
        }
        return n;
    }

    // The index of the lowest bit set in m; 64 when none is.
    static unsigned trailing_zeros(uint64_t m) {
        return m == 0 ? 64 : lowest_bit(m);
    }

  private:
    static Word byte_swapped(Word w) {
        if constexpr (kWordBytes == 8) {
            return __builtin_bswap64(w);
        } else {
            return __builtin_bswap32(w);
        }
    }

    // Byte i of the word is p[i] whatever the byte order.
    static Word load_little_endian(const unsigned char *p) {
        Word word;
        memcpy(&word, p, sizeof word);
        return PortableScanner::kLittleEndian ? word : byte_swapped(word);
    }

    static void store_little_endian(char *p, Word word) {
        if constexpr (!PortableScanner::kLittleEndian) {
            word = byte_swapped(word);
        }
        memcpy(p, &word, sizeof word);
    }

    // The high bits of the word's bytes as its byte count of bits: the
    // multiply moves byte i's (bit 8i + 7) to bit 7n + i of n bytes, with no
    // two products on one bit.
    static uint64_t high_bits(Word highs) {
        constexpr Word kGather = kWordBytes == 8 ? Word(0x0002040810204081ULL) : Word(0x00204081U);
        return static_cast<uint64_t>((highs * kGather) >> (7 * kWordBytes));
    }
};

} // namespace csv::simd
