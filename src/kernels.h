// The vector kernels: the line count behind the positions and the view's
// rows from the structural index, in one record per instruction set, each with a name. The
// record a parser uses is chosen when it is created (`fastest_kernels`), from
// the processor's features as the compiler's processor model holds them: read
// once per process, when the library is loaded, not per parser. Every set is
// built over its instruction set's primitives (simd_*.h).
#pragma once

#include "csv_internal.h"

#include <cstddef>

// The AVX2 kernels are built for x86-64 wherever the bulk scanner has SSE2,
// and run where the processor has AVX2, BMI1, BMI2, POPCNT and PCLMUL; the
// SSE2 kernels wherever the bulk scanner has SSE2, and run on every processor
// the build runs on. A portable build (CSV_PORTABLE_SCANNER) has the portable
// kernels alone, as a processor without SSE2 has.
#if defined(__SSE2__) && !defined(CSV_PORTABLE_SCANNER)
#define CSV_HAVE_SSE2_KERNELS 1
#if defined(__x86_64__)
#define CSV_HAVE_AVX2_KERNELS 1
#endif
#endif

namespace csv {

struct Kernels {
    const char *name;
    LineCounter count_line_feeds;
    // The view's rows: the block reader's where it takes them, the
    // structural index's where it declines them (or where there is no block
    // reader), the general reader's where both are null or decline.
    ViewBlockReader read_view_block;
    ViewBlockReader read_view_indexed;
    // CsvParser_getRowView's read (header aside) built for this set, with its
    // block reader inlined; null: the read over the pointers above.
    CsvRow *(*read_view_row)(CsvParser *parser);
};

// True where the AVX2 kernels are built and this processor runs them.
bool runs_avx2_kernels();

// The fastest kernels this processor runs.
const Kernels &fastest_kernels();

// Every kernel set this processor runs, the fastest first (for the tests).
struct KernelSets {
    const Kernels *const *sets;
    size_t count;
};
KernelSets runnable_kernels();

inline LineCounter line_counter_of(const ParserBlock &block) {
    return block.kernels->count_line_feeds;
}

// The library's block reader (view_blocks.cpp) and view rows from the
// structural index (structural_index.cpp); the tests build the others.
#if defined(CSV_HAVE_AVX2_KERNELS)
bool read_view_block_avx2(RowView &view, const unsigned char *p, const unsigned char *end,
                          unsigned char delimiter, ViewBlockRow &row);
bool read_view_indexed_avx2(RowView &view, const unsigned char *p, const unsigned char *end,
                            unsigned char delimiter, ViewBlockRow &row);
CsvRow *read_view_row_avx2(CsvParser *parser);
#endif

} // namespace csv
