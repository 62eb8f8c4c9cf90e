// The bulk scanner with SSE2, sixteen bytes at a time; the tail of fewer than
// sixteen bytes goes to the portable scanner.
#include "csv_internal.h"

#if defined(__SSE2__) && !defined(CSV_PORTABLE_SCANNER)
#include <emmintrin.h>

namespace {

inline __m128i load(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline __m128i equal(__m128i bytes, __m128i value) {
    return _mm_cmpeq_epi8(bytes, value);
}

} // namespace

const unsigned char *csv::find_special_unquoted(const unsigned char *p, const unsigned char *end,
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
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
    return find_special_unquoted_portable(p, end, delimiter);
}

const unsigned char *csv::find_special_quoted(const unsigned char *p, const unsigned char *end) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    while (end - p >= 16) {
        __m128i v = load(p);
        __m128i hits = _mm_or_si128(_mm_or_si128(equal(v, quote), equal(v, cr)), equal(v, nul));
        int mask = _mm_movemask_epi8(hits);
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
    return find_special_quoted_portable(p, end);
}
#endif
