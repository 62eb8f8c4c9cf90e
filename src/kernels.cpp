// Which kernels run here: the one place that asks the processor.
#include "kernels.h"
#include "simd_avx2.h"
#include "simd_portable.h"
#include "simd_sse2.h"

namespace {

// Only the AVX2 set reads view rows in blocks and from the structural index:
// over SSE2 or plain words the block reader is slower than the general reader
// on rows of quoted fields (by about a sixth, and up to a half and more on
// 32-bit), so those sets leave every row to the general reader. The tests
// build their block readers and indexes too.
#if defined(CSV_HAVE_AVX2_KERNELS)
constexpr csv::Kernels kAvx2 = {"avx2", csv::simd::Avx2::line_feeds, csv::read_view_block_avx2,
                                csv::read_view_indexed_avx2, csv::read_view_row_avx2};
#endif
#if defined(CSV_HAVE_SSE2_KERNELS)
constexpr csv::Kernels kSse2 = {"sse2", csv::simd::Sse2::line_feeds, nullptr, nullptr, nullptr};
#endif
constexpr csv::Kernels kPortable = {"portable", csv::simd::Portable::line_feeds, nullptr, nullptr,
                                    nullptr};

} // namespace

// The features the AVX2 kernels need; __builtin_cpu_supports also checks that
// the system saves the vector registers. Its data is filled in once, by a
// constructor that runs as the library loads; __builtin_cpu_init makes sure
// of it for a host that calls in from an earlier constructor of its own.
bool csv::runs_avx2_kernels() {
#if defined(CSV_HAVE_AVX2_KERNELS)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
           __builtin_cpu_supports("pclmul");
#else
    return false;
#endif
}

namespace {

// The fastest first; every set after the AVX2 one runs wherever the build does.
constexpr const csv::Kernels *kAll[] = {
#if defined(CSV_HAVE_AVX2_KERNELS)
    &kAvx2,
#endif
#if defined(CSV_HAVE_SSE2_KERNELS)
    &kSse2,
#endif
    &kPortable};

} // namespace

const csv::Kernels &csv::fastest_kernels() {
#if defined(CSV_HAVE_AVX2_KERNELS)
    if (runs_avx2_kernels()) {
        return kAvx2;
    }
#endif
#if defined(CSV_HAVE_SSE2_KERNELS)
    return kSse2;
#else
    return kPortable;
#endif
}

csv::KernelSets csv::runnable_kernels() {
    // Only the first set, the AVX2 one, may not run here.
    const size_t skipped = &fastest_kernels() == kAll[0] ? 0 : 1;
    return {kAll + skipped, sizeof kAll / sizeof kAll[0] - skipped};
}
