// The process's malloc family, replaced for the allocation-failure tests
// (failing_allocator.cpp; those tests are built without the sanitizers, which
// replace it too). While `tracking` is set, every allocation is counted, the
// one that `failCountdown` reaches fails with ENOMEM, and blocks allocated and
// not yet freed are counted in `liveBlocks`, so that a leak on any path shows.
//
// sweep_allocations, below, is the one way the suites use it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>

namespace csvtest::allocator {

extern thread_local bool tracking;
extern thread_local long failCountdown; // allocations to let through; -1: none fails
extern thread_local long allocations;
extern thread_local long liveBlocks;

// The same for every thread at once, for calls that allocate on threads of
// their own (the split's scan, the parallel conversion): while `trackingAll`
// is set, the allocations of all threads are numbered together, and the one
// numbered `failAtAll` fails. Which thread makes it is the schedule's choice,
// so a run is judged by what any failure may give.
extern std::atomic<bool> trackingAll;
extern std::atomic<long> failAtAll; // -1: none fails
extern std::atomic<long> allocationsAll;
extern std::atomic<long> liveBlocksAll;

// Where allocations are counted: on the calling thread alone, or on all.
struct ThisThread {
    static void track(bool on) { tracking = on; }
    static void start(long failing) {
        allocations = 0;
        liveBlocks = 0;
        failCountdown = failing;
    }
    static void stop() { failCountdown = -1; }
    static long made() { return allocations; }
    static long live() { return liveBlocks; }
    static constexpr const char *kWhere = "";
};

struct AllThreads {
    static void track(bool on) { trackingAll = on; }
    static void start(long failing) {
        allocationsAll = 0;
        liveBlocksAll = 0;
        failAtAll = failing;
    }
    static void stop() { failAtAll = -1; }
    static long made() { return allocationsAll; }
    static long live() { return liveBlocksAll; }
    static constexpr const char *kWhere = " on any thread";
};

// Runs `call` with its allocations counted (and possibly failed).
template <class Scope = ThisThread, class Call> auto tracked(Call call) {
    Scope::track(true);
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        Scope::track(false);
    } else {
        auto result = call();
        Scope::track(false);
        return result;
    }
}

// One run of an operation under the sweep.
struct SweepRun {
    long failing;     // number of the allocation made to fail, from 0
    long allocations; // allocations the run made
    // Whether the failure was reached; a run that did not reach it ran clean.
    bool failed() const { return allocations > failing; }
};

// For N = 0, 1, 2, ...: allocation N fails, `operation` runs (its calls to
// the library inside `tracked<Scope>`), no block may be left live, and
// `check` judges the run's result. The sweep ends with the first run that no
// longer reaches allocation N: that run was clean, and `check` has judged it
// too. The sweep stops early at the first failed expectation. Returns the
// number of allocations of the clean run.
template <class Scope = ThisThread>
long sweep_allocations(const std::string &what, const std::function<void()> &operation,
                       const std::function<void(const SweepRun &)> &check) {
    for (long n = 0;; ++n) {
        SCOPED_TRACE(what + ", allocation " + std::to_string(n) + " failing" + Scope::kWhere);
        Scope::start(n);
        operation();
        Scope::stop();
        const SweepRun run{n, Scope::made()};
        EXPECT_EQ(Scope::live(), 0) << "blocks leaked";
        check(run);
        if (!run.failed()) {
            EXPECT_GT(n, 0) << "the operation allocates nothing: the sweep tests nothing";
            std::printf("[ allocation points ] %s: %ld\n", what.c_str(), n);
            return n;
        }
        if (::testing::Test::HasFailure()) {
            return n;
        }
    }
}

} // namespace csvtest::allocator
