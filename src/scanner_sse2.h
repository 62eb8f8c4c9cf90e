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

    static const unsigned char *quoted(const unsigned char *p, const unsigned char *end) {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i nul = _mm_setzero_si128();
        while (end - p >= 16) {
            __m128i v = load(p);
            __m128i hits = _mm_or_si128(_mm_or_si128(equal(v, quote), equal(v, cr)), equal(v, nul));
            int mask = _mm_movemask_epi8(hits);
            if (mask != 0) {
                return p + __builtin_ctz(static_cast<unsigned>(mask));
            }
            p += 16;
        }
        return PortableScanner::quoted(p, end);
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
