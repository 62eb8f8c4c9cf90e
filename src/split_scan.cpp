// The split's scan over each instruction set's primitives, and the choice of
// the fastest, as the kernels make it.
#include "split_scan.h"

#include "kernels.h"
#include "simd_avx2.h"

void csv::split::scan_portable(PieceScan &piece, const rules::ByteClasses &classes,
                               unsigned char delimiter, const unsigned char *p, size_t n) {
    scan_bytes<simd::Portable>(&piece, classes, delimiter, p, n);
}

#if defined(CSV_HAVE_AVX2_KERNELS)
namespace {

[[gnu::target(CSV_AVX2_TARGET)]] void scan_avx2(csv::split::PieceScan &piece,
                                                const csv::rules::ByteClasses &classes,
                                                unsigned char delimiter, const unsigned char *p,
                                                size_t n) {
    csv::split::scan_bytes<csv::simd::Avx2>(&piece, classes, delimiter, p, n);
}

} // namespace
#endif

csv::split::ScanFunction csv::split::fastest_scan() {
#if defined(CSV_HAVE_AVX2_KERNELS)
    if (runs_avx2_kernels()) {
        return scan_avx2;
    }
#endif
    return scan_portable;
}
