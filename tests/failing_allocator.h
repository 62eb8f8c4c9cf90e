// The process's malloc family, replaced for the allocation-failure tests
// (failing_allocator.cpp; those tests are built without the sanitizers, which
// replace it too). While `tracking` is set, every allocation is counted, the
// one that `failCountdown` reaches fails with ENOMEM, and blocks allocated and
// not yet freed are counted in `liveBlocks`, so that a leak on any path shows.
#pragma once

namespace csvtest::allocator {

extern thread_local bool tracking;
extern thread_local long failCountdown; // allocations to let through; -1: none fails
extern thread_local long allocations;
extern thread_local long liveBlocks;

} // namespace csvtest::allocator
