// Calls into the system that a signal can interrupt (EINTR: a host's handler
// installed without SA_RESTART, as Python installs its own), made again until
// they succeed or fail for another reason. Opening a FIFO blocks until its
// other end is opened, and writing to a pipe until its reader takes the bytes:
// a signal then fails the call with nothing done. (stdio's fwrite gives up
// there, with bytes it may or may not have written.)
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <unistd.h>

namespace csv {

inline FILE *open_stream(const char *path, const char *mode) {
    for (;;) {
        errno = 0;
        FILE *file = std::fopen(path, mode);
        if (file != nullptr || errno != EINTR) {
            return file;
        }
    }
}

// All `length` bytes to the descriptor, or false with errno set.
inline bool write_fully(int descriptor, const char *bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = write(descriptor, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = EIO; // not given for a length above 0; never loop on it
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace csv
