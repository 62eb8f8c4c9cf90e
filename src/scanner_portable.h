// The bulk scanner in plain C++: eight bytes at a time through word loads,
// with a byte loop for the tail. The fallback where no vector version is
// built, and the reference the vector version is tested against. It keeps no
// state, but has the vector scanner's interface, so that the row reader is a
// template over either.
#pragma once

#include <cstdint>
#include <cstring>

namespace csv {

struct PortableScanner {
    static constexpr uint64_t kOnes = 0x0101010101010101ULL;
    static constexpr uint64_t kHighs = 0x8080808080808080ULL;
    static constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    static constexpr bool kSkipsRuns = true; // the reader's fast paths run over it

    explicit PortableScanner(unsigned char delimiter) : delimiter_(delimiter) {}

    // The first byte in [p, end) that is the delimiter, '"', CR, LF or NUL;
    // end if there is none.
    const unsigned char *unquoted(const unsigned char *p, const unsigned char *end) const {
        return find_unquoted(p, end, delimiter_);
    }

    // The first byte in [p, end) that is '"', CR or NUL; end if there is
    // none.
    static const unsigned char *quoted(const unsigned char *p, const unsigned char *end) {
        return find_quoted(p, end);
    }

    // The number of line feeds in [p, end).
    static long long line_feeds(const unsigned char *p, const unsigned char *end) {
        long long count = 0;
        if constexpr (kLittleEndian) {
            constexpr uint64_t kLows = ~kHighs;
            while (end - p >= 8) {
                // The high bit of each byte that is a line feed, and of no
                // other: the low seven bits are added without carries out.
                const uint64_t x = load_word(p) ^ (kOnes * '\n');
                const uint64_t hits = ~(((x & kLows) + kLows) | x) & kHighs;
                count += static_cast<long long>(((hits >> 7) * kOnes) >> 56);
                p += 8;
            }
        }
        for (; p != end; ++p) {
            count += *p == '\n';
        }
        return count;
    }

    // The bytes of the window may have changed (a stream refilled its buffer).
    void forget() {}

    // A word with the high bit set in each byte of `word` equal to `byte`, and
    // possibly in bytes above such a byte (borrows), never below the first one.
    static uint64_t bytes_equal(uint64_t word, unsigned char byte) {
        uint64_t x = word ^ (kOnes * byte);
        return (x - kOnes) & ~x & kHighs;
    }

    static uint64_t load_word(const unsigned char *p) {
        uint64_t word;
        memcpy(&word, p, sizeof word);
        return word;
    }

    template <class IsSpecial, class WordMask>
    static const unsigned char *find_first(const unsigned char *p, const unsigned char *end,
                                           IsSpecial is_special, WordMask word_mask) {
        if constexpr (kLittleEndian) {
            while (end - p >= 8) {
                uint64_t mask = word_mask(load_word(p));
                if (mask != 0) {
                    return p + (__builtin_ctzll(mask) >> 3);
                }
                p += 8;
            }
        }
        while (p != end && !is_special(*p)) {
            ++p;
        }
        return p;
    }

    static const unsigned char *find_unquoted(const unsigned char *p, const unsigned char *end,
                                              unsigned char delimiter) {
        return find_first(
            p, end,
            [delimiter](unsigned char c) {
                return c == delimiter || c == '"' || c == '\r' || c == '\n' || c == 0;
            },
            [delimiter](uint64_t w) {
                return bytes_equal(w, delimiter) | bytes_equal(w, '"') | bytes_equal(w, '\r') |
                       bytes_equal(w, '\n') | bytes_equal(w, 0);
            });
    }

    static const unsigned char *find_quoted(const unsigned char *p, const unsigned char *end) {
        return find_first(
            p, end, [](unsigned char c) { return c == '"' || c == '\r' || c == 0; },
            [](uint64_t w) {
                return bytes_equal(w, '"') | bytes_equal(w, '\r') | bytes_equal(w, 0);
            });
    }

  private:
    unsigned char delimiter_;
};

} // namespace csv
