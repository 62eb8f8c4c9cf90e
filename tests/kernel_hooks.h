// Hooks into the library's internals for the tests and fuzz targets, which
// compile the library's sources in: the row reader over a chosen bulk
// scanner, and the scanners out of line. Not part of libCSV.so.
#pragma once

#include "CSV.h"
#include "kernels.h"

#include <vector>

// Declared, not included: structural_index.h brings in the reading rules, and
// every file that includes this one would be rebuilt for each change of them
// (the mutation run's rebuild per mutant).
namespace csv::structural_index {
struct BlockIndex;
struct Carry;
} // namespace csv::structural_index

namespace csv {

// Which bulk scanner a read runs on: the default one (what the library
// uses), SSE2 (the portable one where SSE2 is not built), the portable one,
// or the step reader (scanner_step.h: every byte through the rules, no fast
// path).
enum class Scanner { Default, Sse2, Portable, Step };

// _CsvParser_getRow over the given scanner.
CsvRow *read_row_with(CsvParser *parser, Scanner scanner);

// The same read into the parser's row view (block.view), which it returns.
CsvRow *read_view_with(CsvParser *parser, Scanner scanner);

// The first byte in [p, end) that the row reader must look at one by one, or
// end. Outside quotes: the delimiter, '"', CR, LF and NUL. Inside quotes: '"',
// CR and NUL. The default scanner's and the portable one's.
const unsigned char *find_special_unquoted(const unsigned char *p, const unsigned char *end,
                                           unsigned char delimiter);
const unsigned char *find_special_quoted(const unsigned char *p, const unsigned char *end);
const unsigned char *find_special_unquoted_portable(const unsigned char *p,
                                                    const unsigned char *end,
                                                    unsigned char delimiter);
const unsigned char *find_special_quoted_portable(const unsigned char *p, const unsigned char *end);

// Every kernel set this processor runs, the fastest first, each with a block
// reader and a structural index: the library's AVX2 set where it runs, and the SSE2 and portable
// sets with the block readers and indexes built here (the library's leave view rows to
// the general reader).
KernelSets kernels_with_block_readers();

// The same sets with the structural index alone: every view row it takes
// from the index, none from the block reader.
KernelSets kernels_with_index_only();

// The structural index's reading of one block (structural_index.h) over the
// primitives of an instruction set.
struct BlockIndexer {
    const char *name;
    structural_index::BlockIndex (*index)(const unsigned char *bytes, uint64_t valid,
                                          unsigned char delimiter, structural_index::Carry &carry);
};

// One for each instruction set this processor runs, the fastest first.
std::vector<BlockIndexer> block_indexers();

// The portable scanner's line count.
long long count_line_feeds_portable(const unsigned char *p, const unsigned char *end);

} // namespace csv
