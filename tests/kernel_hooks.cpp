// The hooks of kernel_hooks.h: the library's read templates instantiated over
// every scanner, here rather than in the library, which holds only the
// default one.
#include "kernel_hooks.h"
#include "read_row.h"
#include "scanner_portable.h"
#include "scanner_sse2.h"
#include "scanner_step.h"
#include "simd_avx2.h"
#include "simd_portable.h"
#include "simd_sse2.h"
#include "view_blocks.h"
#include "view_from_index.h"

#include <cstring>

namespace {

// Turns the scanner chosen at run time into a template argument, with Storage deciding where the
// row is kept. Where the SSE2 scanner is not compiled in, its case label falls through to the
// portable one. Default leaves the switch for the return at the end, which also gives the function
// a result for a value outside the enum.
template <class Storage> CsvRow *read_row_over(CsvParser *parser, csv::Scanner scanner) {
    using csv::reading::read_row;
    switch (scanner) {
    case csv::Scanner::Sse2:
#if defined(CSV_HAVE_SSE2_SCANNER)
        return read_row<csv::Sse2Scanner, Storage>(parser);
#endif
    case csv::Scanner::Portable:
        return read_row<csv::PortableScanner, Storage>(parser);
    case csv::Scanner::Step:
        return read_row<csv::StepScanner, Storage>(parser);
    case csv::Scanner::Default:
        break;
    }
    return read_row<csv::DefaultScanner, Storage>(parser);
}

// A plain function around the template, so that its address can be stored in a kernel set's
// read_view_block.
bool read_view_block_portable(csv::RowView &view, const unsigned char *p, const unsigned char *end,
                              unsigned char delimiter, csv::ViewBlockRow &row) {
    return csv::view_blocks::read_view_block_over<csv::simd::Portable>(view, p, end, delimiter,
                                                                       row);
}

bool read_view_indexed_portable(csv::RowView &view, const unsigned char *p,
                                const unsigned char *end, unsigned char delimiter,
                                csv::ViewBlockRow &row) {
    return csv::structural_index::read_view_row<csv::simd::Portable>(view, p, end, delimiter, row);
}

#if defined(CSV_HAVE_SSE2_KERNELS)
bool read_view_block_sse2(csv::RowView &view, const unsigned char *p, const unsigned char *end,
                          unsigned char delimiter, csv::ViewBlockRow &row) {
    return csv::view_blocks::read_view_block_over<csv::simd::Sse2>(view, p, end, delimiter, row);
}

bool read_view_indexed_sse2(csv::RowView &view, const unsigned char *p, const unsigned char *end,
                            unsigned char delimiter, csv::ViewBlockRow &row) {
    return csv::structural_index::read_view_row<csv::simd::Sse2>(view, p, end, delimiter, row);
}
#endif

// The library's sets, with a block reader and an index where they have none;
// with `index_only`, with the index alone.
struct WithBlockReaders {
    // Own copies of the library's sets, changed here without touching the originals. The pointers
    // refer into this same object, so a copied or moved one would still point at the old object's
    // sets; the two users below keep theirs in place as statics.
    csv::Kernels sets[3];
    const csv::Kernels *pointers[3];
    size_t count = 0;

    explicit WithBlockReaders(bool index_only) {
        const csv::KernelSets library = csv::runnable_kernels();
        // The bound of 3 is the size of both arrays; further library sets would be left out.
        for (size_t i = 0; i < library.count && count < 3; ++i) {
            csv::Kernels set = *library.sets[i];
            // A missing block reader stands for a missing index too: both are filled in together,
            // and a set that has a block reader keeps its own pair.
            if (set.read_view_block == nullptr) {
                set.read_view_block = read_view_block_portable;
                set.read_view_indexed = read_view_indexed_portable;
#if defined(CSV_HAVE_SSE2_KERNELS)
                // The portable pair is the fallback for every set without readers; the one named
                // sse2 then gets readers built on its own instructions.
                if (strcmp(set.name, "sse2") == 0) {
                    set.read_view_block = read_view_block_sse2;
                    set.read_view_indexed = read_view_indexed_sse2;
                }
#endif
            }
            // Cleared only after the filling above, which takes a null block reader as its sign to
            // supply both functions.
            if (index_only) {
                set.read_view_block = nullptr;
            }
            set.read_view_row = nullptr; // the readers above, not the library's own read
            sets[count] = set;
            pointers[count] = &sets[count];
            ++count;
        }
    }
};

csv::structural_index::BlockIndex index_block_portable(const unsigned char *bytes, uint64_t valid,
                                                       unsigned char delimiter,
                                                       csv::structural_index::Carry &carry) {
    return csv::structural_index::index_block<csv::simd::Portable>(bytes, valid, delimiter, carry);
}

#if defined(CSV_HAVE_SSE2_KERNELS)
csv::structural_index::BlockIndex index_block_sse2(const unsigned char *bytes, uint64_t valid,
                                                   unsigned char delimiter,
                                                   csv::structural_index::Carry &carry) {
    return csv::structural_index::index_block<csv::simd::Sse2>(bytes, valid, delimiter, carry);
}
#endif

#if defined(CSV_HAVE_AVX2_KERNELS)
// The target attribute lets this one function use AVX2 while the rest of the file is built for the
// baseline processor. It may run only where AVX2 exists, which block_indexers checks before
// handing it out.
[[gnu::target(CSV_AVX2_TARGET)]] csv::structural_index::BlockIndex
index_block_avx2(const unsigned char *bytes, uint64_t valid, unsigned char delimiter,
                 csv::structural_index::Carry &carry) {
    return csv::structural_index::index_block<csv::simd::Avx2>(bytes, valid, delimiter, carry);
}
#endif

} // namespace

std::vector<csv::BlockIndexer> csv::block_indexers() {
    std::vector<BlockIndexer> all;
#if defined(CSV_HAVE_AVX2_KERNELS)
    // The AVX2 indexer is offered only when the first runnable set is the AVX2 one, so this relies
    // on the fastest set coming first and on there being at least one. SSE2 needs no such test at
    // run time: being compiled in is enough.
    if (strcmp(runnable_kernels().sets[0]->name, "avx2") == 0) {
        all.push_back({"avx2", index_block_avx2});
    }
#endif
#if defined(CSV_HAVE_SSE2_KERNELS)
    all.push_back({"sse2", index_block_sse2});
#endif
    all.push_back({"portable", index_block_portable});
    return all;
}

csv::KernelSets csv::kernels_with_block_readers() {
    // Built on the first call and kept until the program ends, so the returned pointers stay valid
    // after the return. The index-only variant has a static of its own, and the two never share a
    // set.
    static const WithBlockReaders all(false);
    return {all.pointers, all.count};
}

csv::KernelSets csv::kernels_with_index_only() {
    static const WithBlockReaders all(true);
    return {all.pointers, all.count};
}

CsvRow *csv::read_row_with(CsvParser *parser, Scanner scanner) {
    return read_row_over<OwnedRows>(parser, scanner);
}

CsvRow *csv::read_view_with(CsvParser *parser, Scanner scanner) {
    return read_row_over<ViewRows>(parser, scanner);
}

const unsigned char *csv::find_special_unquoted(const unsigned char *p, const unsigned char *end,
                                                unsigned char delimiter) {
    DefaultScanner scanner(delimiter);
    return scanner.unquoted(p, end);
}

const unsigned char *csv::find_special_quoted(const unsigned char *p, const unsigned char *end) {
    // The comma is only there to construct the scanner: a delimiter inside quotes is ordinary
    // text, so the quoted search does not depend on it.
    DefaultScanner scanner(',');
    return scanner.quoted(p, end);
}

const unsigned char *csv::find_special_unquoted_portable(const unsigned char *p,
                                                         const unsigned char *end,
                                                         unsigned char delimiter) {
    // Static calls that take the delimiter as an argument, so no scanner object is built as it is
    // for the default one.
    return PortableScanner::find_unquoted(p, end, delimiter);
}

const unsigned char *csv::find_special_quoted_portable(const unsigned char *p,
                                                       const unsigned char *end) {
    return PortableScanner::find_quoted(p, end);
}

long long csv::count_line_feeds_portable(const unsigned char *p, const unsigned char *end) {
    return PortableScanner::line_feeds(p, end);
}
