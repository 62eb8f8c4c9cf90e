// The block reader's primitives with SSE2 (see simd_portable.h): a block's
// masks from four 16-byte compares per byte and a movemask each, the line
// count of the SSE2 scanner. SSE2 has neither a byte shuffle nor carry-less
// multiplication, so the prefix XOR, the pack and the bit counts are the
// portable ones.
#pragma once

#include "scanner_sse2.h"
#include "simd_portable.h"

#if defined(CSV_HAVE_SSE2_SCANNER)
#include <emmintrin.h>

namespace csv::simd {

struct Sse2 : Portable {
    static BlockMasks classify(const unsigned char *p, unsigned char delimiter) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i delim = _mm_set1_epi8(static_cast<char>(delimiter));
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i zero = _mm_setzero_si128();
        BlockMasks m{};
        for (unsigned lane = 0; lane < 4; ++lane) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + size_t{16} * lane));
            const __m128i line_feeds = _mm_cmpeq_epi8(v, lf);
            const unsigned at = 16 * lane;
            m.quotes |= mask_of(_mm_cmpeq_epi8(v, quote)) << at;
            m.line_feeds |= mask_of(line_feeds) << at;
            m.ends |= mask_of(_mm_or_si128(line_feeds, _mm_cmpeq_epi8(v, delim))) << at;
            m.carriage_returns |= mask_of(_mm_cmpeq_epi8(v, cr)) << at;
            m.nuls |= mask_of(_mm_cmpeq_epi8(v, zero)) << at;
        }
        return m;
    }

    // The test instance's: no faster than its classify, so taken from it.
    static InsideMasks classify_inside(const unsigned char *p) {
        const BlockMasks m = classify(p, ','); // whose ends are not looked at
        return {m.quotes, m.carriage_returns | m.nuls};
    }

    static long long line_feeds(const unsigned char *p, const unsigned char *end) {
        return Sse2Scanner::line_feeds(p, end);
    }

  private:
    static uint64_t mask_of(__m128i hits) { return static_cast<unsigned>(_mm_movemask_epi8(hits)); }
};

} // namespace csv::simd
#endif
