// pread64 and fopen64 replaced by definition (pread_faults.h): a read that an
// armed fault covers fails, every other goes to the next definition (the C
// library's, or a sanitizer's in front of it). The C library's fortified
// inline pread64 must not be declared beside this one.
#undef _FORTIFY_SOURCE

#include "pread_faults.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using csvtest::pread_faults::Reads;

namespace {

std::atomic<long long> fault_offset{0};
std::atomic<int> fault_error{0};
std::atomic<int> faults_left{0};
std::atomic<int> faults_made{0};
std::atomic<int> passes_left{0};
std::atomic<Reads> fault_reads{Reads::Any};
std::string stream_path; // set while no other thread opens files
std::atomic<int> streams{0};

// The definition after this one of `name`.
template <class Function> Function next(const char *name) {
    auto found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    if (found == nullptr) {
        fprintf(stderr, "pread_faults: no %s after this one: %s\n", name, dlerror());
        abort();
    }
    return found;
}

using Pread = ssize_t (*)(int, void *, size_t, off64_t);
using Fopen = FILE *(*)(const char *, const char *);

Pread next_pread() {
    static const Pread found = next<Pread>("pread64");
    return found;
}

// Takes one fault if one is armed over [offset, offset + n) for this kind
// of read.
bool take_fault(size_t n, off64_t offset, bool stream) {
    if (faults_left.load() <= 0 || n == 0 || (!stream && fault_reads.load() == Reads::Streams)) {
        return false;
    }
    const long long at = fault_offset.load();
    if (at >= 0 && (at < offset || at >= offset + static_cast<off64_t>(n))) {
        return false;
    }
    if (passes_left.fetch_sub(1) > 0) {
        return false;
    }
    int left = faults_left.load();
    while (left > 0 && !faults_left.compare_exchange_weak(left, left - 1)) {
    }
    if (left <= 0) {
        return false;
    }
    faults_made.fetch_add(1);
    return true;
}

// A stream over the file's descriptor, read with pread64 at its own position.
struct FaultStream {
    int descriptor;
    off64_t position;

    static ssize_t read(void *cookie, char *buffer, size_t size) {
        auto *stream = static_cast<FaultStream *>(cookie);
        // A read stops short of the faulty byte, as a real one does before a
        // bad block, and the read that starts there fails: the row it fails
        // in depends on the byte alone, not on where the stream's reads begin.
        const long long at = fault_offset.load();
        if (faults_left.load() > 0 && at > stream->position &&
            at < stream->position + static_cast<off64_t>(size)) {
            size = static_cast<size_t>(at - stream->position);
        } else if (take_fault(size, stream->position, true)) {
            errno = fault_error.load();
            return -1;
        }
        const ssize_t got = next_pread()(stream->descriptor, buffer, size, stream->position);
        if (got > 0) {
            stream->position += got;
        }
        return got;
    }

    static int seek(void *cookie, off64_t *offset, int whence) {
        auto *stream = static_cast<FaultStream *>(cookie);
        off64_t base = stream->position;
        if (whence == SEEK_SET) {
            base = 0;
        } else if (whence == SEEK_END) {
            struct stat info;
            if (fstat(stream->descriptor, &info) != 0) {
                return -1;
            }
            base = info.st_size;
        }
        if (base + *offset < 0) {
            errno = EINVAL;
            return -1;
        }
        stream->position = *offset = base + *offset;
        return 0;
    }

    static int close(void *cookie) {
        auto *stream = static_cast<FaultStream *>(cookie);
        const int result = ::close(stream->descriptor);
        delete stream;
        return result;
    }
};

FILE *fault_stream(const char *path) {
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    cookie_io_functions_t io{};
    io.read = FaultStream::read;
    io.seek = FaultStream::seek;
    io.close = FaultStream::close;
    auto *cookie = new FaultStream{descriptor, 0};
    FILE *stream = fopencookie(cookie, "r", io);
    if (stream == nullptr) {
        FaultStream::close(cookie);
        return nullptr;
    }
    stream->_fileno = descriptor; // glibc's FILE: fstat on fileno() sees the file
    return stream;
}

} // namespace

void csvtest::pread_faults::arm(const Fault &fault) {
    faults_left = 0;
    fault_offset = fault.offset;
    fault_error = fault.error;
    fault_reads = fault.reads;
    faults_made = 0;
    passes_left = fault.pass;
    faults_left = fault.times;
}

int csvtest::pread_faults::disarm() {
    faults_left = 0;
    return faults_made.load();
}

void csvtest::pread_faults::stream_through_faults(const std::string &path) {
    stream_path = path;
    streams = 0;
}

int csvtest::pread_faults::streams_opened() {
    return streams.load();
}

// The C library names its parameters with reserved names.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t pread64(int descriptor, void *buffer, size_t n, off64_t offset) {
    if (take_fault(n, offset, false)) {
        errno = fault_error.load();
        return -1;
    }
    return next_pread()(descriptor, buffer, n, offset);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" FILE *fopen64(const char *path, const char *mode) {
    static const Fopen next_fopen = next<Fopen>("fopen64");
    if (!stream_path.empty() && strcmp(path, stream_path.c_str()) == 0 && strcmp(mode, "r") == 0) {
        streams.fetch_add(1);
        return fault_stream(path);
    }
    return next_fopen(path, mode);
}
