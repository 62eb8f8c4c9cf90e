// A failure's text with the system's reason: one `format` with two %s (a
// path, then the system's text for an errno value), for the parser's error
// texts and the convenience calls' reasons alike.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace csv {

// strerror_r comes in two forms: the GNU one returns the text (which may or
// may not be in the buffer), the XSI one (musl; glibc without _GNU_SOURCE)
// fills the buffer and returns 0 or an error number.
[[maybe_unused]] inline const char *system_text_from(const char *gnu_text, char * /*buffer*/,
                                                     size_t /*size*/, int /*error*/) {
    return gnu_text;
}

[[maybe_unused]] inline const char *system_text_from(int xsi_result, char *buffer, size_t size,
                                                     int error) {
    if (xsi_result != 0) {
        std::snprintf(buffer, size, "Unknown error %d", error);
    }
    return buffer;
}

// `format` filled in with `path` and the system's text for `error`, in a
// block from malloc that the caller frees, or `format` itself (not to be
// freed, *owned false) where it cannot be filled in; null when memory runs
// out.
inline const char *text_with_system_reason(const char *format, const char *path, int error,
                                           bool *owned) {
    *owned = false;
    char buffer[256];
    const char *system =
        system_text_from(strerror_r(error, buffer, sizeof buffer), buffer, sizeof buffer, error);
    const int needed = std::snprintf(nullptr, 0, format, path, system);
    if (needed < 0) {
        return format;
    }
    char *text = static_cast<char *>(std::malloc(static_cast<size_t>(needed) + 1));
    if (text == nullptr) {
        return nullptr;
    }
    std::snprintf(text, static_cast<size_t>(needed) + 1, format, path, system);
    *owned = true;
    return text;
}

} // namespace csv
