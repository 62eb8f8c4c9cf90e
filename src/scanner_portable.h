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

    // The line feeds in `word`, exactly (bytes_equal may mark bytes above a
    // match): the high bit of each byte that equals '\n', summed.
    static unsigned line_feeds_in(uint64_t word) {
        constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
        uint64_t x = word ^ (kOnes * '\n');
        uint64_t zero = ~(((x & kLows) + kLows) | x | kLows);
        return static_cast<unsigned>(((zero >> 7) * kOnes) >> 56);
    }

    // The first byte in [p, end) that is '"', CR or NUL; adds the line feeds
    // before it to `line_feeds` (the reader counts lines inside quotes).
    static const unsigned char *quoted(const unsigned char *p, const unsigned char *end,
                                       long long &line_feeds) {
        long long found = 0;
        if constexpr (kLittleEndian) {
            while (end - p >= 8) {
                uint64_t word = load_word(p);
                uint64_t mask =
                    bytes_equal(word, '"') | bytes_equal(word, '\r') | bytes_equal(word, 0);
                if (mask != 0) {
                    // Only the bytes below the first special one count.
                    unsigned below = static_cast<unsigned>(__builtin_ctzll(mask)) & ~7u;
                    uint64_t keep = below == 0 ? 0 : ~uint64_t{0} >> (64 - below);
                    line_feeds += found + line_feeds_in((word & keep) | (~keep & (kOnes * 'x')));
                    return p + (below >> 3);
                }
                found += line_feeds_in(word);
                p += 8;
            }
        }
        while (p != end && *p != '"' && *p != '\r' && *p != 0) {
            found += *p == '\n' ? 1 : 0;
            ++p;
        }
        line_feeds += found;
        return p;
    }
};

} // namespace csv
