/*
 * Replaces malloc, calloc, realloc and free for the whole process, so a test can number
 * allocations, fail one of them and count the blocks still live. Each allocating call first asks
 * should_fail, then hands on to glibc and reports the result to count_block; free only reports.
 * Counters for all threads take precedence over the calling thread's own.
 */
#include "failing_allocator.h"

#include <cerrno>
#include <cstddef>

// glibc's own allocator, which the replacements below hand on to; its names
// are reserved to the C library by design.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace csvtest::allocator {

thread_local bool tracking = false;
thread_local long failCountdown = -1;
thread_local long allocations = 0;
thread_local long liveBlocks = 0;
std::atomic<bool> trackingAll{false};
std::atomic<long> failAtAll{-1};
std::atomic<long> allocationsAll{0};
std::atomic<long> liveBlocksAll{0};

namespace {

bool should_fail() {
    if (trackingAll.load(std::memory_order_relaxed)) {
        // fetch_add gives the number before the increment, so the first allocation is 0 and a
        // failAtAll of -1 matches none.
        if (allocationsAll.fetch_add(1) != failAtAll.load()) {
            return false;
        }
        errno = ENOMEM;
        return true;
    }
    if (!tracking) {
        return false;
    }
    ++allocations;
    // With a countdown of 2, two calls pass, the third sees 0 and fails, and the -1 left behind
    // lets later ones through.
    if (failCountdown < 0 || failCountdown-- != 0) {
        return false;
    }
    errno = ENOMEM;
    return true;
}

void count_block(void *p, long delta) {
    if (trackingAll.load(std::memory_order_relaxed) && p != nullptr) {
        liveBlocksAll += delta;
        return;
    }
    if (tracking && p != nullptr) {
        liveBlocks += delta;
    }
}

} // namespace
} // namespace csvtest::allocator

using csvtest::allocator::count_block;
using csvtest::allocator::should_fail;

extern "C" void *malloc(size_t size) {
    if (should_fail()) {
        return nullptr;
    }
    void *p = __libc_malloc(size);
    count_block(p, 1);
    return p;
}

extern "C" void *calloc(size_t nmemb, size_t size) {
    if (should_fail()) {
        return nullptr;
    }
    void *p = __libc_calloc(nmemb, size);
    count_block(p, 1);
    return p;
}

extern "C" void *realloc(void *ptr, size_t size) {
    if (should_fail()) {
        return nullptr;
    }
    void *p = __libc_realloc(ptr, size);
    // Resizing an existing block leaves the live count alone; only a null ptr makes a new one.
    if (ptr == nullptr) {
        count_block(p, 1);
    }
    return p;
}

extern "C" void free(void *ptr) {
    count_block(ptr, -1);
    __libc_free(ptr);
}
