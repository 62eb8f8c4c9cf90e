// Failed reads of a file descriptor for the split's tests: pread64, which the
// split reads its file with, is replaced in the test binary that links
// pread_faults.cpp (the library finds the binary's definition first), and
// passes every read through to the C library's until a fault is armed. Safe
// on any thread.
#pragma once

namespace csvtest::pread_faults {

// The next `times` reads whose range holds byte `offset` (any read when
// `offset` is negative) fail with `error`, without reading anything.
void arm(long long offset, int error, int times = 1);

// No more faults; returns how many reads failed since arm().
int disarm();

} // namespace csvtest::pread_faults
