// Substring replacement into a new string.
#include "CSV.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Occurrences of `pattern` in `text`, leftmost first and never overlapping.
size_t count_occurrences(const char *text, const char *pattern, size_t pattern_length) {
    size_t count = 0;
    // The pattern must not be empty: strstr would then match at the same place forever.
    for (const char *at = strstr(text, pattern); at != nullptr;
         at = strstr(at + pattern_length, pattern)) {
        ++count;
    }
    return count;
}

} // namespace

extern "C" {

// Sizes the result first, then fills it in a second pass. The caller owns the malloc'd string;
// null means a null argument, a size overflow or no memory.
CSV_API char *replace(const char *text, const char *pattern, const char *replacement) {
    if (text == nullptr || pattern == nullptr || replacement == nullptr) {
        return nullptr;
    }
    const size_t text_length = strlen(text);
    const size_t pattern_length = strlen(pattern);
    const size_t replacement_length = strlen(replacement);

    size_t result_length = text_length;
    if (pattern_length != 0 && pattern_length != replacement_length) {
        size_t count = count_occurrences(text, pattern, pattern_length);
        if (replacement_length > pattern_length) {
            size_t extra = replacement_length - pattern_length;
            // Dividing keeps the check itself from overflowing; the 1 is room for the NUL. For
            // "a,b,c" with "," made "--", extra is 1 and count 2, so 5 grows to 7.
            if (count > (SIZE_MAX - 1 - text_length) / extra) {
                return nullptr;
            }
            result_length += extra * count;
        } else {
            // Cannot go below zero, since the matches don't overlap and so fit in the text
            // together.
            result_length -= (pattern_length - replacement_length) * count;
        }
    }

    char *result = static_cast<char *>(malloc(result_length + 1));
    if (result == nullptr) {
        return nullptr;
    }
    if (pattern_length == 0) {
        memcpy(result, text, text_length + 1);
        return result;
    }
    char *out = result;
    const char *from = text;
    // Must find the same matches as count_occurrences, or the writes would outgrow the buffer.
    // Inserted text is not searched again.
    for (const char *at = strstr(from, pattern); at != nullptr; at = strstr(from, pattern)) {
        memcpy(out, from, static_cast<size_t>(at - from));
        out += at - from;
        memcpy(out, replacement, replacement_length);
        out += replacement_length;
        from = at + pattern_length;
    }
    memcpy(out, from, strlen(from) + 1);
    return result;
}

} // extern "C"
