/*
 * The separator pass's scan (bench_separators.c), included there twice: once
 * with SEP_AVX2 1 (AVX2, BMI1, POPCNT and PCLMUL, as a function attribute) and
 * once with SEP_AVX2 0 (SSE2 only, which every x86-64 processor has). Before
 * each inclusion SEP_SUFFIX names the variant and SEP_TARGET is the attribute
 * its functions carry.
 *
 * One scan step takes a 64-byte block:
 *   1. classify: a bit per byte for the quotes, and one for the delimiters
 *      and line feeds (the two compares are or-ed before the mask is taken;
 *      the host tells a row end from a field end by the byte at the index);
 *   2. the quoted regions: the prefix XOR of the quote mask (bit i is the
 *      parity of the quotes up to and including byte i), by a carry-less
 *      multiply by all ones, XOR the carry from the block before (all ones
 *      when that block ended inside quotes);
 *   3. the field and row ends are the separators outside the quoted regions;
 *   4. flatten: their offsets written to the index array, 8 trailing-zero
 *      counts at a time whether or not the bits run out first (the slack
 *      after the array takes the extra writes), then the pointer moves on by
 *      the population count: one branch for a block of up to 8 ends, two for
 *      up to 16, a loop only past that.
 */
#define SEP_CAT2(a, b) a##_##b
#define SEP_CAT(a, b) SEP_CAT2(a, b)
#define SEP_NAME(x) SEP_CAT(x, SEP_SUFFIX)

#if SEP_AVX2

SEP_TARGET static inline uint64_t SEP_NAME(sep_eq)(__m256i lo, __m256i hi, __m256i c) {
    uint32_t a = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, c));
    uint32_t b = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, c));
    return (uint64_t)a | (uint64_t)b << 32;
}

SEP_TARGET static inline uint64_t SEP_NAME(sep_eq2)(__m256i lo, __m256i hi, __m256i c, __m256i d) {
    __m256i x = _mm256_or_si256(_mm256_cmpeq_epi8(lo, c), _mm256_cmpeq_epi8(lo, d));
    __m256i y = _mm256_or_si256(_mm256_cmpeq_epi8(hi, c), _mm256_cmpeq_epi8(hi, d));
    uint32_t a = (uint32_t)_mm256_movemask_epi8(x);
    uint32_t b = (uint32_t)_mm256_movemask_epi8(y);
    return (uint64_t)a | (uint64_t)b << 32;
}

/* Bit i of the result: the XOR of bits 0..i of q. */
SEP_TARGET static inline uint64_t SEP_NAME(sep_prefix_xor)(uint64_t q) {
    __m128i all = _mm_set1_epi8((char)0xFF);
    return (uint64_t)_mm_cvtsi128_si64(
        _mm_clmulepi64_si128(_mm_cvtsi64_si128((long long)q), all, 0));
}

/* One offset per set bit of `bits`, plus `base`. */
SEP_TARGET static inline uint32_t *SEP_NAME(sep_flatten)(uint32_t *out, uint32_t base,
                                                         uint64_t bits) {
    if (bits == 0)
        return out;
    uint32_t count = (uint32_t)_mm_popcnt_u64(bits);
    for (int i = 0; i < 8; ++i) {
        out[i] = base + (uint32_t)_tzcnt_u64(bits);
        bits = _blsr_u64(bits);
    }
    if (count > 8) {
        for (int i = 8; i < 16; ++i) {
            out[i] = base + (uint32_t)_tzcnt_u64(bits);
            bits = _blsr_u64(bits);
        }
        if (count > 16) {
            uint32_t *o = out + 16;
            do {
                *o++ = base + (uint32_t)_tzcnt_u64(bits);
                bits = _blsr_u64(bits);
            } while (bits != 0);
        }
    }
    return out + count;
}

#else

SEP_TARGET static inline uint64_t SEP_NAME(sep_eq)(const __m128i *v, __m128i c) {
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i)
        m |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(v[i], c)) << (16 * i);
    return m;
}

SEP_TARGET static inline uint64_t SEP_NAME(sep_eq2)(const __m128i *v, __m128i c, __m128i d) {
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i x = _mm_or_si128(_mm_cmpeq_epi8(v[i], c), _mm_cmpeq_epi8(v[i], d));
        m |= (uint64_t)(uint32_t)_mm_movemask_epi8(x) << (16 * i);
    }
    return m;
}

SEP_TARGET static inline uint64_t SEP_NAME(sep_prefix_xor)(uint64_t q) {
    q ^= q << 1;
    q ^= q << 2;
    q ^= q << 4;
    q ^= q << 8;
    q ^= q << 16;
    q ^= q << 32;
    return q;
}

SEP_TARGET static inline uint32_t *SEP_NAME(sep_flatten)(uint32_t *out, uint32_t base,
                                                         uint64_t bits) {
    while (bits != 0) {
        *out++ = base + (uint32_t)__builtin_ctzll(bits);
        bits &= bits - 1;
    }
    return out;
}

#endif

/* Scans `blocks` 64-byte blocks from p: the offset from p of every
 * delimiter and line feed outside quotes goes to out, in order; *inside is
 * all ones when the scan starts (and, on return, ends) inside quotes, else
 * zero. Returns the number of offsets written; up to 7 entries past them
 * may have been written too. */
SEP_TARGET static size_t SEP_NAME(sep_scan)(const unsigned char *p, size_t blocks, uint64_t *inside,
                                            uint32_t *out) {
    uint64_t carry = *inside;
    uint32_t *o = out;
#if SEP_AVX2
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i comma = _mm256_set1_epi8(',');
    const __m256i lf = _mm256_set1_epi8('\n');
#else
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i lf = _mm_set1_epi8('\n');
#endif
    for (size_t b = 0; b < blocks; ++b) {
        const unsigned char *q = p + 64 * b;
#if SEP_AVX2
        __m256i lo = _mm256_loadu_si256((const __m256i *)q);
        __m256i hi = _mm256_loadu_si256((const __m256i *)(q + 32));
        uint64_t quotes = SEP_NAME(sep_eq)(lo, hi, quote);
        uint64_t seps = SEP_NAME(sep_eq2)(lo, hi, comma, lf);
#else
        __m128i v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = _mm_loadu_si128((const __m128i *)(q + 16 * i));
        uint64_t quotes = SEP_NAME(sep_eq)(v, quote);
        uint64_t seps = SEP_NAME(sep_eq2)(v, comma, lf);
#endif
        uint64_t quoted = SEP_NAME(sep_prefix_xor)(quotes) ^ carry;
        carry = (uint64_t)((int64_t)quoted >> 63);
        o = SEP_NAME(sep_flatten)(o, (uint32_t)(64 * b), seps & ~quoted);
    }
    *inside = carry;
    return (size_t)(o - out);
}

#undef SEP_NAME
#undef SEP_CAT
#undef SEP_CAT2
