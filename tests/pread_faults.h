// Failed reads of a file for the split's tests. pread64, which the split
// reads its file with, is replaced in the test binary that links
// pread_faults.cpp (the library finds the binary's definition first), and
// passes every read through to the C library's until a fault is armed. So is
// fopen64: while a path is named, the streams the library opens on it for
// reading read through the same faults. Safe on any thread.
#pragma once

#include <string>

namespace csvtest::pread_faults {

// Which reads an armed fault may fail.
enum class Reads {
    Any,     // every pread64 (the split's scan) and every named path's stream
    Streams, // the named path's streams only (a parser's reads)
};

// The reads a fault fails, once armed: of those whose range holds byte
// `offset` (every read when it is negative), the first `pass` are let
// through, and the next `times` fail with `error` without reading anything.
// A stream's read stops short of the byte instead, and its next read fails.
struct Fault {
    long long offset = -1;
    int error = 0;
    int times = 1;
    Reads reads = Reads::Any;
    int pass = 0;
};
void arm(const Fault &fault);

// No more faults; returns how many reads failed since arm().
int disarm();

// fopen64(path, "r") gives a stream whose reads go through the faults (its
// descriptor, for fstat, is the file's), until the path is cleared with "".
// Set only while no other thread opens files.
void stream_through_faults(const std::string &path);

// How many such streams were opened since the path was named.
int streams_opened();

} // namespace csvtest::pread_faults
