// A stream over bytes in memory whose read fails once at a chosen byte, for
// the read-error tests: handed to a file-mode parser as its inputFile before
// its first read, it stands for a file with a bad block.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/types.h>

namespace csvtest {

// The bytes of a file, served by a cookie stream whose read fails once, with
// `fault_errno`, when it reaches byte `fault_at`: the read before it stops
// short there, as a real read does before a bad block.
struct FaultyFile {
    std::string bytes;
    off64_t position = 0;
    off64_t fault_at = -1;
    int fault_errno = EIO;

    static ssize_t read(void *cookie, char *buffer, size_t size) {
        auto *file = static_cast<FaultyFile *>(cookie);
        off64_t left = static_cast<off64_t>(file->bytes.size()) - file->position;
        off64_t n = std::min(static_cast<off64_t>(size), left);
        if (file->fault_at >= file->position && file->fault_at < file->position + n) {
            if (file->fault_at == file->position) {
                file->fault_at = -1;
                errno = file->fault_errno;
                return -1;
            }
            n = file->fault_at - file->position;
        }
        memcpy(buffer, file->bytes.data() + file->position, static_cast<size_t>(n));
        file->position += n;
        return static_cast<ssize_t>(n);
    }

    static int seek(void *cookie, off64_t *offset, int whence) {
        auto *file = static_cast<FaultyFile *>(cookie);
        off64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? file->position
                                            : static_cast<off64_t>(file->bytes.size());
        off64_t target = base + *offset;
        if (target < 0) {
            errno = EINVAL;
            return -1;
        }
        file->position = *offset = target;
        return 0;
    }

    static int close(void *cookie) {
        delete static_cast<FaultyFile *>(cookie);
        return 0;
    }
};

// A stream over `bytes` failing at `fault_at`, its reads beginning at byte
// `start`; it can seek when `seekable` (a file) and cannot otherwise (a pipe,
// a socket, a terminal). Buffered in blocks of `buffer_size` (a host's stream
// keeps its own buffer; 64 KiB, a quarter of the one the parser gives a file
// it opens, so that small texts cross several blocks).
inline FILE *faulty_stream(const std::string &bytes, off64_t fault_at, int fault_errno,
                           bool seekable, off64_t start = 0,
                           size_t buffer_size = size_t{64} * 1024) {
    auto *file = new FaultyFile{bytes, start, fault_at, fault_errno};
    cookie_io_functions_t io{};
    io.read = FaultyFile::read;
    io.seek = seekable ? FaultyFile::seek : nullptr;
    io.close = FaultyFile::close;
    FILE *stream = fopencookie(file, "r", io);
    if (stream == nullptr) {
        delete file;
        return nullptr;
    }
    setvbuf(stream, nullptr, _IOFBF, buffer_size);
    return stream;
}

} // namespace csvtest
