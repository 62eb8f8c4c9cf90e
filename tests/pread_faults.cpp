// pread64 replaced by definition (pread_faults.h): a read that an armed fault
// covers fails, every other goes to the next definition (the C library's, or
// a sanitizer's in front of it). The C library's fortified inline pread64
// must not be declared beside this one.
#undef _FORTIFY_SOURCE

#include "pread_faults.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/types.h>

namespace {

std::atomic<long long> fault_offset{0};
std::atomic<int> fault_error{0};
std::atomic<int> faults_left{0};
std::atomic<int> faults_made{0};

using Pread = ssize_t (*)(int, void *, size_t, off64_t);

Pread next_pread() {
    static const Pread next = [] {
        auto found = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread64"));
        if (found == nullptr) {
            fprintf(stderr, "pread_faults: no pread64 after this one: %s\n", dlerror());
            abort();
        }
        return found;
    }();
    return next;
}

// Takes one fault if one is armed over [offset, offset + n).
bool take_fault(size_t n, off64_t offset) {
    if (faults_left.load() <= 0 || n == 0) {
        return false;
    }
    const long long at = fault_offset.load();
    if (at >= 0 && (at < offset || at >= offset + static_cast<off64_t>(n))) {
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

} // namespace

void csvtest::pread_faults::arm(long long offset, int error, int times) {
    fault_offset = offset;
    fault_error = error;
    faults_made = 0;
    faults_left = times;
}

int csvtest::pread_faults::disarm() {
    faults_left = 0;
    return faults_made.load();
}

extern "C" ssize_t pread64(int descriptor, void *buffer, size_t n, off64_t offset) {
    if (take_fault(n, offset)) {
        errno = fault_error.load();
        return -1;
    }
    return next_pread()(descriptor, buffer, n, offset);
}
