// The line counts behind the positions: the default scanner's, and the AVX2
// count (kernels.h chooses it where the processor has it).
#include "scanner_sse2.h"
#include "csv_internal.h"
#include "kernels.h"

#if defined(CSV_HAVE_AVX2_KERNELS)
#include <immintrin.h>
#endif

long long csv::count_line_feeds(const unsigned char *p, const unsigned char *end) {
    return DefaultScanner::line_feeds(p, end);
}

#if defined(CSV_HAVE_AVX2_KERNELS)
namespace {

// Loaded at kLastBytes + n: 32 bytes whose last n are all ones.
constexpr unsigned char kLastBytes[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

[[gnu::target("avx2")]] __m256i load32(const unsigned char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

[[gnu::target("avx2")]] long long sum_of(__m256i byte_counts) {
    const __m256i sums = _mm256_sad_epu8(byte_counts, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si64(halves) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves));
}

// 128 bytes a step into byte-wide sums, added up before they can overflow;
// then whole 32s, and the last 32 bytes of the range with those already
// counted masked out.
} // namespace

[[gnu::target("avx2")]] long long csv::count_line_feeds_avx2(const unsigned char *p,
                                                             const unsigned char *end) {
    if (end - p < 32) {
        return csv::DefaultScanner::line_feeds(p, end);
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
            a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(load32(p), lf));
            b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(load32(p + 32), lf));
            a = _mm256_sub_epi8(a, _mm256_cmpeq_epi8(load32(p + 64), lf));
            b = _mm256_sub_epi8(b, _mm256_cmpeq_epi8(load32(p + 96), lf));
        }
        count += sum_of(a) + sum_of(b);
    }
    __m256i rest = _mm256_setzero_si256();
    for (; end - p >= 32; p += 32) {
        rest = _mm256_sub_epi8(rest, _mm256_cmpeq_epi8(load32(p), lf));
    }
    const __m256i keep = load32(kLastBytes + (end - p));
    rest = _mm256_sub_epi8(rest, _mm256_and_si256(_mm256_cmpeq_epi8(load32(end - 32), lf), keep));
    return count + sum_of(rest);
}

#endif
