// The block reader's primitives with AVX2, BMI1, BMI2, POPCNT and carry-less
// multiplication (see simd_portable.h), and the line count with AVX2. Every
// function carries the target attribute, so that the rest of the library
// stays for the baseline processor: the kernels run where the processor has
// all of these (kernels.cpp asks), and functions built over them take the
// attribute too (read_view_block_avx2). Not always_inline: a function with
// the attribute cannot be forced into one without it, such as the block
// reader's template before it is inlined into its AVX2 instance, where the
// compiler inlines these.
#pragma once

#include "kernels.h"
#include "scanner_sse2.h"
#include "simd_portable.h"

#if defined(CSV_HAVE_AVX2_KERNELS)
#include <immintrin.h>

#define CSV_AVX2_TARGET "avx2,bmi,bmi2,popcnt,pclmul"

namespace csv::simd {

// For each mask of bytes to drop from eight, the shuffle that packs the kept
// ones to the front: of the low eight of 16 bytes, and of the high eight.
struct PackTable {
    unsigned char index[256][8];
    unsigned char high_index[256][8];
};

constexpr PackTable make_pack_table() {
    PackTable table{};
    for (unsigned drop = 0; drop < 256; ++drop) {
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((drop & (1U << i)) == 0) {
                table.index[drop][kept++] = static_cast<unsigned char>(i);
            }
        }
        while (kept < 8) {
            table.index[drop][kept++] = 0x80; // a zero byte
        }
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned char index = table.index[drop][i];
            table.high_index[drop][i] =
                index == 0x80 ? index : static_cast<unsigned char>(index + 8);
        }
    }
    return table;
}

alignas(64) inline constexpr PackTable kPackTable = make_pack_table();

// Loaded at kLastBytes + n: 32 bytes whose last n are all ones.
alignas(64) inline constexpr unsigned char kLastBytes[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Byte j is j.
alignas(64) inline constexpr unsigned char kBytePlaces[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

struct Avx2 {
    [[gnu::target(CSV_AVX2_TARGET)]] static BlockMasks classify(const unsigned char *p,
                                                                unsigned char delimiter) {
        const __m256i low = load(p);
        const __m256i high = load(p + 32);
        const __m256i quote = _mm256_set1_epi8('"');
        const __m256i delim = _mm256_set1_epi8(static_cast<char>(delimiter));
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i cr = _mm256_set1_epi8('\r');
        const __m256i zero = _mm256_setzero_si256();
        BlockMasks m;
        m.quotes = mask_of(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote));
        const __m256i lf_low = _mm256_cmpeq_epi8(low, lf);
        const __m256i lf_high = _mm256_cmpeq_epi8(high, lf);
        m.line_feeds = mask_of(lf_low, lf_high);
        m.ends = mask_of(_mm256_or_si256(lf_low, _mm256_cmpeq_epi8(low, delim)),
                         _mm256_or_si256(lf_high, _mm256_cmpeq_epi8(high, delim)));
        m.carriage_returns = mask_of(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(high, cr));
        m.nuls = mask_of(_mm256_cmpeq_epi8(low, zero), _mm256_cmpeq_epi8(high, zero));
        return m;
    }

    // As Portable::classify_inside.
    [[gnu::target(CSV_AVX2_TARGET)]] static InsideMasks classify_inside(const unsigned char *p) {
        const __m256i low = load(p);
        const __m256i high = load(p + 32);
        const __m256i quote = _mm256_set1_epi8('"');
        const __m256i cr = _mm256_set1_epi8('\r');
        const __m256i zero = _mm256_setzero_si256();
        return {
            mask_of(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote)),
            mask_of(_mm256_or_si256(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(low, zero)),
                    _mm256_or_si256(_mm256_cmpeq_epi8(high, cr), _mm256_cmpeq_epi8(high, zero)))};
    }

    // As Portable::quote_marks; reads p[-1]. The bytes before are loaded
    // again, one byte back, so that two masks leave the vectors, not four.
    [[gnu::target(CSV_AVX2_TARGET)]] static QuoteMarks quote_marks(const unsigned char *p,
                                                                   unsigned char delimiter) {
        const __m256i low = load(p);
        const __m256i high = load(p + 32);
        const __m256i low_before = load(p - 1);
        const __m256i high_before = load(p + 31);
        const __m256i quote = _mm256_set1_epi8('"');
        const __m256i delim = _mm256_set1_epi8(static_cast<char>(delimiter));
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i quotes_low = _mm256_cmpeq_epi8(low, quote);
        const __m256i quotes_high = _mm256_cmpeq_epi8(high, quote);
        // Line feeds and quotes after data: never the same byte.
        const uint64_t marks = mask_of(
            _mm256_or_si256(_mm256_cmpeq_epi8(low, lf),
                            _mm256_andnot_si256(ends_or_quotes(low_before, delim), quotes_low)),
            _mm256_or_si256(_mm256_cmpeq_epi8(high, lf),
                            _mm256_andnot_si256(ends_or_quotes(high_before, delim), quotes_high)));
        const uint64_t quotes = mask_of(quotes_low, quotes_high);
        return {quotes, marks & ~quotes, marks & quotes};
    }

    // One carry-less multiply by all ones.
    [[gnu::target(CSV_AVX2_TARGET)]] static uint64_t prefix_xor(uint64_t m) {
        const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(m)),
                                                     _mm_set1_epi8(-1), 0);
        return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
    }

    // As Portable::pack; writes up to 8 bytes past what it keeps.
    [[gnu::target(CSV_AVX2_TARGET)]] static size_t pack(char *to, const unsigned char *from,
                                                        uint64_t drop) {
        if (drop == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), load(from));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32), load(from + 32));
            return kBlock;
        }
        return pack_pairs<4>(to, from, drop);
    }

    // As Portable::pack_two: each byte from one of three loads, one byte
    // apart, chosen by where it lies against the dropped bytes.
    [[gnu::target(CSV_AVX2_TARGET)]] static size_t pack_two(char *to, const unsigned char *from,
                                                            uint64_t drop) {
        const auto first = static_cast<int>(_tzcnt_u64(drop)); // 64: none
        const auto second = static_cast<int>(_tzcnt_u64(drop & (drop - 1)));
        // Byte j moves down by one when j > after_first, by two when
        // j > after_second (neither when its drop is missing).
        const __m256i after_first = _mm256_set1_epi8(static_cast<char>(first - 1));
        const __m256i after_second =
            _mm256_set1_epi8(static_cast<char>(second - 2 + (second >> 6) * 2));
        const __m256i low_places = load(kBytePlaces);
        const __m256i high_places = load(kBytePlaces + 32);
        const __m256i low =
            _mm256_blendv_epi8(_mm256_blendv_epi8(load(from), load(from + 1),
                                                  _mm256_cmpgt_epi8(low_places, after_first)),
                               load(from + 2), _mm256_cmpgt_epi8(low_places, after_second));
        const __m256i high =
            _mm256_blendv_epi8(_mm256_blendv_epi8(load(from + 32), load(from + 33),
                                                  _mm256_cmpgt_epi8(high_places, after_first)),
                               load(from + 34), _mm256_cmpgt_epi8(high_places, after_second));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32), high);
        return kBlock - static_cast<size_t>(_mm_popcnt_u64(drop));
    }

    // As Portable::pack_front.
    [[gnu::target(CSV_AVX2_TARGET)]] static size_t pack_front(char *to, const unsigned char *from,
                                                              uint64_t drop) {
        if (static_cast<uint32_t>(drop) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), load(from));
            return kBlock / 2;
        }
        return pack_pairs<2>(to, from, drop);
    }

    // The first `Pairs` 16-byte pairs of the block, packed as pack packs them.
    template <unsigned Pairs>
    [[gnu::target(CSV_AVX2_TARGET)]] static size_t pack_pairs(char *to, const unsigned char *from,
                                                              uint64_t drop) {
        char *const start = to;
        // Sixteen bytes a step, one shuffle packing each half to its front.
        for (unsigned pair = 0; pair < Pairs; ++pair, drop >>= 16) {
            const unsigned low = static_cast<unsigned>(drop) & 0xFF;
            const unsigned high = static_cast<unsigned>(drop >> 8) & 0xFF;
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + size_t{16} * pair));
            const __m128i order = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kPackTable.index[low])),
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kPackTable.high_index[high])));
            const __m128i packed = _mm_shuffle_epi8(bytes, order);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(to), packed);
            to += 8 - _mm_popcnt_u32(low);
            _mm_storeh_pi(reinterpret_cast<__m64 *>(to), _mm_castsi128_ps(packed)); // unaligned
            to += 8 - _mm_popcnt_u32(high);
        }
        return static_cast<size_t>(to - start);
    }

    // As Portable::BitsBelow: one POPCNT of the bits below i.
    struct BitsBelow {
        uint64_t m;

        [[gnu::target(CSV_AVX2_TARGET)]] unsigned operator()(unsigned i) const {
            return static_cast<unsigned>(_mm_popcnt_u64(_bzhi_u64(m, i)));
        }
    };

    [[gnu::target(CSV_AVX2_TARGET)]] static unsigned bit_count(uint64_t m) {
        return static_cast<unsigned>(_mm_popcnt_u64(m));
    }

    // TZCNT: 64 when no bit is set.
    [[gnu::target(CSV_AVX2_TARGET)]] static unsigned trailing_zeros(uint64_t m) {
        return static_cast<unsigned>(_tzcnt_u64(m));
    }

    // 128 bytes a step into byte-wide sums, added up before they can
    // overflow; then whole 32s, and the last 32 bytes of the range with those
    // already counted masked out.
    [[gnu::target(CSV_AVX2_TARGET)]] static long long line_feeds(const unsigned char *p,
                                                                 const unsigned char *end) {
        if (end - p < 32) {
            return Sse2Scanner::line_feeds(p, end);
        }
        const __m256i lf = _mm256_set1_epi8('\n');
        long long count = 0;
        while (end - p >= 128) {
            // Each byte of a sum grows by at most 2 a step: 127 steps fit.
            size_t steps = static_cast<size_t>(end - p) / 128;
            if (steps > 127) {
                steps = 127;
            }
            __m256i a = _mm256_setzero_si256();
            __m256i b = _mm256_setzero_si256();
            for (size_t i = 0; i < steps; ++i, p += 128) {
                a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(load(p), lf));
                b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(load(p + 32), lf));
                a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(load(p + 64), lf));
                b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(load(p + 96), lf));
            }
            count += sum_of(a) + sum_of(b);
        }
        __m256i rest = _mm256_setzero_si256();
        for (; end - p >= 32; p += 32) {
            rest = _mm256_sub_epi8(rest, _mm256_cmpeq_epi8(load(p), lf));
        }
        const __m256i keep = load(kLastBytes + (end - p));
        rest = _mm256_sub_epi8(rest, _mm256_and_si256(_mm256_cmpeq_epi8(load(end - 32), lf), keep));
        return count + sum_of(rest);
    }

  private:
    [[gnu::target(CSV_AVX2_TARGET)]] static __m256i load(const unsigned char *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }

    [[gnu::target(CSV_AVX2_TARGET)]] static __m256i ends_or_quotes(__m256i bytes, __m256i delim) {
        return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"')),
                                               _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))),
                               _mm256_cmpeq_epi8(bytes, delim));
    }

    [[gnu::target(CSV_AVX2_TARGET)]] static uint64_t mask_of(__m256i low, __m256i high) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
               static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
    }

    [[gnu::target(CSV_AVX2_TARGET)]] static long long sum_of(__m256i byte_counts) {
        const __m256i sums = _mm256_sad_epu8(byte_counts, _mm256_setzero_si256());
        const __m128i halves =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return _mm_cvtsi128_si64(halves) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves));
    }
};

} // namespace csv::simd
#endif
