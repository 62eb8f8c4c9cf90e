// The bulk scanner with SSE2, sixteen bytes at a time; the tail of fewer than
// sixteen bytes goes to the portable scanner. Built wherever SSE2 is, even
// when the portable scanner is the one the library uses, so that tests and
// fuzz targets can run both in one process.
#pragma once

#include "scanner_portable.h"

#if defined(__SSE2__)
#define CSV_HAVE_SSE2_SCANNER 1
#include <emmintrin.h>

namespace csv {

struct Sse2Scanner {
    static __m128i load(const unsigned char *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }

    static __m128i equal(__m128i bytes, __m128i value) { return _mm_cmpeq_epi8(bytes, value); }

    static const unsigned char *unquoted(const unsigned char *p, const unsigned char *end,
                                         unsigned char delimiter) {
        const __m128i d = _mm_set1_epi8(static_cast<char>(delimiter));
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i nul = _mm_setzero_si128();
        while (end - p >= 16) {
            __m128i v = load(p);
            __m128i hits =
                _mm_or_si128(_mm_or_si128(equal(v, d), equal(v, quote)),
                             _mm_or_si128(_mm_or_si128(equal(v, cr), equal(v, lf)), equal(v, nul)));
            int mask = _mm_movemask_epi8(hits);
            if (mask != 0) {
                return p + __builtin_ctz(static_cast<unsigned>(mask));
            }
            p += 16;
        }
        return PortableScanner::unquoted(p, end, delimiter);
    }

    // The line feeds counted per lane in `counts`, summed.
    static long long sum_lanes(__m128i counts) {
        __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        return _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }

    // The first byte in [p, end) that is '"', CR or NUL; adds the line feeds
    // before it to `line_feeds`. Over the blocks passed, each lane counts its
    // line feeds without a branch (a compare gives -1), summed before a lane
    // can reach 256.
    static const unsigned char *quoted(const unsigned char *p, const unsigned char *end,
                                       long long &line_feeds) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i nul = _mm_setzero_si128();
        __m128i counts = _mm_setzero_si128();
        long long found = 0;
        int blocks = 0;
        while (end - p >= 16) {
            __m128i v = load(p);
            __m128i hits = _mm_or_si128(_mm_or_si128(equal(v, quote), equal(v, cr)), equal(v, nul));
            int mask = _mm_movemask_epi8(hits);
            if (mask != 0) {
                unsigned stop = static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(mask)));
                // The line feeds in the lanes below the stop; mostly none.
                unsigned below =
                    static_cast<unsigned>(_mm_movemask_epi8(equal(v, lf))) & ((1u << stop) - 1);
                for (; below != 0; below &= below - 1) {
                    ++found;
                }
                line_feeds += blocks != 0 ? found + sum_lanes(counts) : found;
                return p + stop;
            }
            counts = _mm_sub_epi8(counts, equal(v, lf)); // a compare gives -1
            if (++blocks == 255) {
                found += sum_lanes(counts);
                counts = _mm_setzero_si128();
                blocks = 0;
            }
            p += 16;
        }
        line_feeds += blocks != 0 ? found + sum_lanes(counts) : found;
        return PortableScanner::quoted(p, end, line_feeds);
    }
};

} // namespace csv
#endif

namespace csv {

// The scanner the exported functions use.
#if defined(CSV_HAVE_SSE2_SCANNER) && !defined(CSV_PORTABLE_SCANNER)
using DefaultScanner = Sse2Scanner;
#else
using DefaultScanner = PortableScanner;
#endif

} // namespace csv
