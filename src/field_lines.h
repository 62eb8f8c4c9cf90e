// Fields as the convenience calls hand them out: the field's bytes with each
// line feed written as the five bytes \\n\\ . Nearly every field holds no
// line feed, so a field is copied in a few word moves that also tell whether
// one was among its bytes; only then is it written again, piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace csv_convenience {

// The five bytes that stand for a line feed inside a field: \\n\\ .
inline constexpr char kLineFeedEscape[] = "\\\\n\\\\";
inline constexpr size_t kLineFeedEscapeSize = sizeof kLineFeedEscape - 1;

namespace field_words {

inline uint64_t load8(const char *p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline uint32_t load4(const char *p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Nonzero exactly when a byte of the word is a line feed: a byte of x is
// zero there, and (x - 0x01..) & ~x sets the top bit of the lowest zero byte
// and of no byte when there is none.
inline uint64_t line_feeds_in(uint64_t word) {
    const uint64_t x = word ^ UINT64_C(0x0A0A0A0A0A0A0A0A);
    return (x - UINT64_C(0x0101010101010101)) & ~x & UINT64_C(0x8080808080808080);
}

inline uint32_t line_feeds_in(uint32_t word) {
    const uint32_t x = word ^ UINT32_C(0x0A0A0A0A);
    return (x - UINT32_C(0x01010101)) & ~x & UINT32_C(0x80808080);
}

// 0x80 in each byte of the word that is zero, 0 in the others.
inline uint64_t zero_bytes(uint64_t word) {
    constexpr uint64_t kLow7 = UINT64_C(0x7F7F7F7F7F7F7F7F);
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// The word with each NUL byte turned into a line feed, stored at `to`;
// nonzero when the word held a line feed.
inline uint64_t store_nuls_as_line_feeds(char *to, uint64_t word) {
    const uint64_t found = line_feeds_in(word);
    word |= (zero_bytes(word) >> 7) * 0x0A;
    std::memcpy(to, &word, sizeof word);
    return found;
}

// From this length on, the C library's vector copy and search beat words.
inline constexpr size_t kLongField = 64;
inline constexpr size_t kLongSpan = 256;

} // namespace field_words

// Copies the `n` bytes at `from` to `to` (which do not overlap); true when
// none of them is a line feed. Only the `n` bytes are read and written.
inline bool copy_plain_field(char *to, const char *from, size_t n) {
    using namespace field_words;
    if (n >= 8) {
        if (n > kLongField) {
            std::memcpy(to, from, n);
            return std::memchr(from, '\n', n) == nullptr;
        }
        uint64_t found = 0;
        size_t i = 0;
        for (; i + 8 < n; i += 8) {
            const uint64_t word = load8(from + i);
            std::memcpy(to + i, &word, sizeof word);
            found |= line_feeds_in(word);
        }
        // The last word ends with the field, overlapping the one before.
        const uint64_t last = load8(from + n - 8);
        std::memcpy(to + n - 8, &last, sizeof last);
        return (found | line_feeds_in(last)) == 0;
    }
    if (n >= 4) {
        const uint32_t head = load4(from);
        const uint32_t tail = load4(from + n - 4);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + n - 4, &tail, sizeof tail);
        return (line_feeds_in(head) | line_feeds_in(tail)) == 0;
    }
    if (n == 0) {
        return true;
    }
    // One to three bytes: the first, middle and last cover them all.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
    return from[0] != '\n' && from[n / 2] != '\n' && from[n - 1] != '\n';
}

// Copies the `n` bytes at `from` to `to` (which do not overlap) with each
// NUL byte turned into a line feed; true when none of them was a line feed.
// Only the `n` bytes are read and written.
inline bool copy_nuls_as_line_feeds(char *to, const char *from, size_t n) {
    using namespace field_words;
    if (n > kLongSpan) {
        if (std::memchr(from, '\n', n) != nullptr) {
            return false;
        }
        std::memcpy(to, from, n);
        for (char *p = to; (p = static_cast<char *>(std::memchr(p, '\0', to + n - p))); ++p) {
            *p = '\n';
        }
        return true;
    }
    if (n >= 8) {
        uint64_t found = 0;
        size_t i = 0;
        for (; i + 8 < n; i += 8) {
            found |= store_nuls_as_line_feeds(to + i, load8(from + i));
        }
        // The last word ends with the bytes, overlapping the one before.
        return (found | store_nuls_as_line_feeds(to + n - 8, load8(from + n - 8))) == 0;
    }
    bool found = false;
    for (size_t i = 0; i < n; ++i) {
        const char c = from[i];
        found |= c == '\n';
        to[i] = c == '\0' ? '\n' : c;
    }
    return !found;
}

// The bytes the escaped form of the `n` bytes at `field` takes.
inline size_t escaped_length(const char *field, size_t n) {
    size_t length = n;
    const char *const end = field + n;
    for (const char *p = field; (p = static_cast<const char *>(std::memchr(p, '\n', end - p)));
         ++p) {
        length += kLineFeedEscapeSize - 1;
    }
    return length;
}

// Writes the escaped form of the `n` bytes at `field` to `to`, which has
// room for escaped_length of them; returns the end of what was written.
inline char *write_escaped(char *to, const char *field, size_t n) {
    const char *const end = field + n;
    for (const char *p = field;;) {
        const auto *line_feed = static_cast<const char *>(std::memchr(p, '\n', end - p));
        const char *piece_end = line_feed != nullptr ? line_feed : end;
        std::memcpy(to, p, piece_end - p);
        to += piece_end - p;
        if (line_feed == nullptr) {
            return to;
        }
        std::memcpy(to, kLineFeedEscape, kLineFeedEscapeSize);
        to += kLineFeedEscapeSize;
        p = line_feed + 1;
    }
}

} // namespace csv_convenience
