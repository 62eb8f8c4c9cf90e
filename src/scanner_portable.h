// The bulk scanner in plain C++: eight bytes at a time through word loads,
// with a byte loop for the tail. The fallback where no vector version is
// built, the tail of the vector version, and the reference it is tested
// against.
#pragma once

#include <cstdint>
#include <cstring>

namespace csv {

struct PortableScanner {
    static constexpr uint64_t kOnes = 0x0101010101010101ULL;
    static constexpr uint64_t kHighs = 0x8080808080808080ULL;
    static constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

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

    // The first byte in [p, end) that is the delimiter, '"', CR, LF or NUL.
    static const unsigned char *unquoted(const unsigned char *p, const unsigned char *end,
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

    // The first byte in [p, end) that is '"', CR or NUL.
    static const unsigned char *quoted(const unsigned char *p, const unsigned char *end) {
        return find_first(
            p, end, [](unsigned char c) { return c == '"' || c == '\r' || c == 0; },
            [](uint64_t w) {
                return bytes_equal(w, '"') | bytes_equal(w, '\r') | bytes_equal(w, 0);
            });
    }
};

} // namespace csv
