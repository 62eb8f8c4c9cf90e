// The library's instance of the view's rows from the structural index
// (structural_index.h, view_from_index.h).
#include "kernels.h"
#include "view_from_index.h"

#if defined(CSV_HAVE_AVX2_KERNELS)
#include "simd_avx2.h"

// Aligned to a cache line, as the row reader is, so that where its loops
// fall does not move with every change of the code before it.
[[gnu::target(CSV_AVX2_TARGET), gnu::aligned(64)]] bool
csv::read_view_indexed_avx2(csv::RowView &view, const unsigned char *p, const unsigned char *end,
                            unsigned char delimiter, csv::ViewBlockRow &row) {
    return structural_index::read_view_row<csv::simd::Avx2>(view, p, end, delimiter, row);
}
#endif
