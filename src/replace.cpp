// Substring replacement into a new string.
#include "CSV.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Occurrences of `pattern` in `text`, leftmost first and never overlapping.
size_t count_occurrences(const char *text, const char *pattern, size_t patternLength) {
    size_t count = 0;
    for (const char *at = strstr(text, pattern); at != nullptr;
         at = strstr(at + patternLength, pattern))
        ++count;
    return count;
}

} // namespace

extern "C" CSV_API char *replace(const char *text, const char *pattern, const char *replacement) {
    if (text == nullptr || pattern == nullptr || replacement == nullptr)
        return nullptr;
    const size_t textLength = strlen(text);
    const size_t patternLength = strlen(pattern);
    const size_t replacementLength = strlen(replacement);

    size_t resultLength = textLength;
    if (patternLength != 0 && patternLength != replacementLength) {
        size_t count = count_occurrences(text, pattern, patternLength);
        if (replacementLength > patternLength) {
            size_t extra = replacementLength - patternLength;
            if (count > (SIZE_MAX - 1 - textLength) / extra)
                return nullptr;
            resultLength += extra * count;
        } else {
            resultLength -= (patternLength - replacementLength) * count;
        }
    }

    char *result = static_cast<char *>(malloc(resultLength + 1));
    if (result == nullptr)
        return nullptr;
    if (patternLength == 0) {
        memcpy(result, text, textLength + 1);
        return result;
    }
    char *out = result;
    const char *from = text;
    for (const char *at = strstr(from, pattern); at != nullptr; at = strstr(from, pattern)) {
        memcpy(out, from, static_cast<size_t>(at - from));
        out += at - from;
        memcpy(out, replacement, replacementLength);
        out += replacementLength;
        from = at + patternLength;
    }
    memcpy(out, from, strlen(from) + 1);
    return result;
}
