// The bulk scanner with SSE2. It classifies the input 64 bytes at a time: four
// 16-byte compares per special byte, one movemask each, giving one 64-bit mask
// of the bytes that stop the reader outside quotes and one of those that stop
// it inside quotes. It also counts line feeds in bulk, for the positions.
// The masks of the current block are kept, so that the many short fields of a
// block cost a shift and a count of trailing zeros each, not a scan of their
// own. Built wherever SSE2 is, even when the portable scanner is the one the
// library uses, so that tests and fuzz targets can run both in one process.
#pragma once

#include "csv_internal.h"
#include "scanner_portable.h"

#if defined(__SSE2__)
#define CSV_HAVE_SSE2_SCANNER 1
#include <cstddef>
#include <emmintrin.h>

namespace csv {

class Sse2Scanner {
  public:
    static constexpr size_t kBlock = 64;
    static constexpr bool kSkipsRuns = true; // the reader's fast paths run over it

    explicit Sse2Scanner(unsigned char delimiter) : delimiter_(delimiter) {}

    // The first byte in [p, end) that is the delimiter, '"', CR, LF or NUL;
    // end if there is none.
    const unsigned char *unquoted(const unsigned char *p, const unsigned char *end) {
        return next<false>(p, end);
    }

    // The first byte in [p, end) that is '"', CR or NUL; end if there is
    // none.
    const unsigned char *quoted(const unsigned char *p, const unsigned char *end) {
        return next<true>(p, end);
    }

    // The number of line feeds in [p, end): from the first 16-byte boundary
    // on, 64 bytes a step of aligned loads (each folded into its compare)
    // into byte-wide sums that are added up before they can overflow; the
    // bytes before the boundary and after the last whole 16 by masked loads.
    static long long line_feeds(const unsigned char *p, const unsigned char *end) {
        if (end - p < 16) {
            return PortableScanner::line_feeds(p, end);
        }
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i zero = _mm_setzero_si128();
        const unsigned char *aligned = p + (16 - (reinterpret_cast<uintptr_t>(p) & 15));
        __m128i a = _mm_sub_epi8(
            zero, _mm_and_si128(_mm_cmpeq_epi8(load(p), lf), first_bytes(aligned - p)));
        __m128i b = zero;
        p = aligned;
        long long count = 0;
        for (;;) {
            // Each byte of a sum grows by at most 2 a step, and by 1 from
            // the head and 3 from the whole 16s after the steps: 125 fit.
            size_t steps = static_cast<size_t>(end - p) / 64;
            if (steps > 125) {
                steps = 125;
            }
            for (size_t i = 0; i < steps; ++i, p += 64) {
                a = _mm_sub_epi8(a, _mm_cmpeq_epi8(load_aligned(p), lf));
                b = _mm_sub_epi8(b, _mm_cmpeq_epi8(load_aligned(p + 16), lf));
                a = _mm_sub_epi8(a, _mm_cmpeq_epi8(load_aligned(p + 32), lf));
                b = _mm_sub_epi8(b, _mm_cmpeq_epi8(load_aligned(p + 48), lf));
            }
            const bool last = end - p < 64;
            if (last) {
                // Whole 16s, then the last 16 bytes of the range with those
                // already counted masked out.
                for (; end - p >= 16; p += 16) {
                    a = _mm_sub_epi8(a, _mm_cmpeq_epi8(load_aligned(p), lf));
                }
                const __m128i tail = _mm_cmpeq_epi8(load(end - 16), lf);
                b = _mm_sub_epi8(b, _mm_and_si128(tail, last_bytes(end - p)));
            }
            const __m128i sums = _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero));
            count += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
            if (last) {
                return count;
            }
            a = b = zero;
        }
    }

    // The window [p, end) has changed (a stream refilled its buffer, in
    // place or not): the kept masks no longer describe it. Between two calls
    // every query passes the same end.
    void forget() { block_ = nullptr; }

  private:
    // 16 bytes whose first (or last) n bytes are all ones, for n <= 16.
    static __m128i first_bytes(ptrdiff_t n) { return load(kByteMasks + 16 - n); }
    static __m128i last_bytes(ptrdiff_t n) { return load(kByteMasks + 16 + n); }

    template <bool Quoted>
    [[gnu::always_inline]] const unsigned char *next(const unsigned char *p,
                                                     const unsigned char *end) {
        for (;;) {
            // Unsigned: a p before the block gives a large offset, a miss.
            uintptr_t offset = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(block_);
            if (block_ != nullptr && offset < kBlock) {
                if (!Quoted && !unquoted_known_) {
                    // Classified by a scan inside quotes: the outside mask
                    // of the same block, now that it is asked for.
                    unquoted_ = classify(block_, end, delimiter_).outside;
                    unquoted_known_ = true;
                }
                uint64_t mask = (Quoted ? quoted_ : unquoted_) >> offset;
                if (mask != 0) {
                    return p + __builtin_ctzll(mask);
                }
                // A block that ends the window marks the bytes past its end,
                // so only a whole block gets here.
                p = block_ + kBlock;
            }
            // (A null window is empty: said for the analyzer, once a block.)
            if (p == end || p == nullptr) {
                return end;
            }
            block_ = p;
            if (Quoted) {
                // A long quoted field is scanned for its three stops alone,
                // two compares fewer per 16 bytes; the outside mask waits.
                quoted_ = classify_inside(p, end);
                unquoted_known_ = false;
            } else {
                const Masks masks = classify(p, end, delimiter_);
                quoted_ = masks.inside;
                unquoted_ = masks.outside;
                unquoted_known_ = true;
            }
        }
    }

    static __m128i load(const unsigned char *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }

    static __m128i load_aligned(const unsigned char *p) {
        return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
    }

    static uint64_t mask_of(__m128i hits, size_t lane) {
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (16 * lane);
    }

    struct Masks {
        uint64_t outside; // bit i: p[i] stops the reader outside quotes
        uint64_t inside;  // bit i: p[i] stops it inside quotes
    };

    // The masks of the block at p; fewer than kBlock bytes before end are
    // copied out first, and the places past end marked as stops. Static, so
    // that the reader's state need not live in memory around the call.
    static Masks classify(const unsigned char *p, const unsigned char *end,
                          unsigned char delimiter_byte) {
        alignas(16) unsigned char tail[kBlock];
        const auto available = static_cast<size_t>(end - p);
        const unsigned char *bytes = p;
        if (available < kBlock) {
            memcpy(tail, p, available);
            memset(tail + available, 0, kBlock - available);
            bytes = tail;
        }
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i nul = _mm_setzero_si128();
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i delimiter = _mm_set1_epi8(static_cast<char>(delimiter_byte));
        uint64_t inside = 0;
        uint64_t outside = 0;
        for (size_t lane = 0; lane < 4; ++lane) {
            const __m128i v = load(bytes + 16 * lane);
            const __m128i q =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, cr)),
                             _mm_cmpeq_epi8(v, nul));
            const __m128i u =
                _mm_or_si128(q, _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, delimiter)));
            inside |= mask_of(q, lane);
            outside |= mask_of(u, lane);
        }
        if (available < kBlock) {
            const uint64_t past_end = ~uint64_t{0} << available;
            inside |= past_end;
            outside |= past_end;
        }
        return {outside, inside};
    }

    // The inside mask of the block at p alone, as classify gives it.
    static uint64_t classify_inside(const unsigned char *p, const unsigned char *end) {
        alignas(16) unsigned char tail[kBlock];
        const auto available = static_cast<size_t>(end - p);
        const unsigned char *bytes = p;
        if (available < kBlock) {
            memcpy(tail, p, available);
            memset(tail + available, 0, kBlock - available);
            bytes = tail;
        }
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i nul = _mm_setzero_si128();
        uint64_t inside = 0;
        for (size_t lane = 0; lane < 4; ++lane) {
            const __m128i v = load(bytes + 16 * lane);
            inside |=
                mask_of(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, cr)),
                                     _mm_cmpeq_epi8(v, nul)),
                        lane);
        }
        if (available < kBlock) {
            inside |= ~uint64_t{0} << available;
        }
        return inside;
    }

    const unsigned char *block_ = nullptr; // the classified block, or null
    uint64_t unquoted_ = 0;                // bit i: block_[i] stops the reader outside quotes
    uint64_t quoted_ = 0;                  // bit i: block_[i] stops it inside quotes
    bool unquoted_known_ = false;          // unquoted_ holds block_'s outside mask
    unsigned char delimiter_;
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
