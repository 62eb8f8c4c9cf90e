// The input sizes from which the parallel conversion and the split's scan
// start threads, the least a part of the conversion holds and the buffer its
// lines go through. The exports run with kLimits; the tests run the same
// calls with small ones, so that every threaded path is reached on an input
// of a few hundred KiB.
#pragma once

#include "CSV.h"
#include "conversion_output.h"

namespace csv::parallel {

struct Limits {
    long long serial_below; // a shorter input is converted by the serial call
    long long part_bytes;   // the least input a part of the conversion is given
    long long threads_from; // a shorter input is scanned on the calling thread alone
    size_t part_buffer;     // a part's lines reach its block through a buffer of this size
};

// Below 8 MiB the threads' start and the split cost more than they save;
// a part of less than 1 MiB is not worth handing to a thread.
inline constexpr Limits kLimits{8LL << 20, 1LL << 20, 8LL << 20,
                                csv_convenience::kOutputBufferSize};

// CsvSplit_scan, on threads from an input of `threads_from` bytes.
int scan_split(CsvSplit *split, int threads, long long threads_from);

// parseCSVFileToFileParallel with the given limits.
int convert_file_parallel(const char *output_path, const char *input_path, const char *delimiter,
                          unsigned int options, int threads, char *status_message, char *reason,
                          int reason_size, const Limits &limits);

} // namespace csv::parallel
