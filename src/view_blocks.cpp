// The library's instance of the view's block reader (view_blocks.h), and
// CsvParser_getRowView's read with that reader inlined.
#include "view_blocks.h"
#include "kernels.h"
#include "read_row.h"
#include "scanner_sse2.h"

#if defined(CSV_HAVE_AVX2_KERNELS)
#include "simd_avx2.h"

namespace {

struct Avx2Blocks {
    static constexpr bool kInline = true;
    [[gnu::always_inline]] static bool read(csv::RowView &view, const unsigned char *p,
                                            const unsigned char *end, unsigned char delimiter,
                                            csv::ViewBlockRow &row) {
        return csv::view_blocks::read_view_block_over<csv::simd::Avx2>(view, p, end, delimiter,
                                                                       row);
    }
};

} // namespace

// No call between the read and the block reader (nor the stack frame the
// reader's own function sets up for each row).
[[gnu::target(CSV_AVX2_TARGET), gnu::aligned(64)]] CsvRow *
csv::read_view_row_avx2(CsvParser *parser) {
    return reading::read_row_with_blocks<DefaultScanner, ViewRows, Avx2Blocks>(parser);
}

// Aligned to a cache line, as the row reader is, so that where its loops
// fall does not move with every change of the code before it.
[[gnu::target(CSV_AVX2_TARGET), gnu::aligned(64)]] bool
csv::read_view_block_avx2(csv::RowView &view, const unsigned char *p, const unsigned char *end,
                          unsigned char delimiter, csv::ViewBlockRow &row) {
    return view_blocks::read_view_block_over<csv::simd::Avx2>(view, p, end, delimiter, row);
}
#endif
