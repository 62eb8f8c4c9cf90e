// The library's instance of the view's block reader (view_blocks.h).
#include "view_blocks.h"
#include "kernels.h"

#if defined(CSV_HAVE_AVX2_KERNELS)
#include "simd_avx2.h"

// Aligned to a cache line, as the row reader is, so that where its loops
// fall does not move with every change of the code before it.
[[gnu::target(CSV_AVX2_TARGET), gnu::aligned(64)]] bool
csv::read_view_block_avx2(csv::RowView &view, const unsigned char *p, const unsigned char *end,
                          unsigned char delimiter, csv::ViewBlockRow &row) {
    return view_blocks::read_view_block_over<csv::simd::Avx2>(view, p, end, delimiter, row);
}
#endif
