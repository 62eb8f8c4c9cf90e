// The readers of the differential harness that reach into the library: each
// bulk scanner building owned rows and the row view, and the view through the
// block reader and structural index of each kernel set, and through the
// index alone. Only for binaries with the library's
// sources and kernel_hooks.cpp compiled in.
#pragma once

#include "csv_internal.h"
#include "differential.h"
#include "kernel_hooks.h"
#include "kernels.h"

#include <string>
#include <vector>

namespace csvtest::differential {

// Kernels with no block reader nor index: every view row through the
// general reader.
inline const csv::Kernels &general_reader_only() {
    static const csv::Kernels kernels = {"none", csv::fastest_kernels().count_line_feeds, nullptr,
                                         nullptr, nullptr};
    return kernels;
}

// A scanner's reader of owned rows or of the view; a view read goes through
// the block reader and index of `kernels` (the parser's own when null) and,
// for the rows those decline, the general reader over the scanner.
inline Reader scanner_reader(const std::string &name, csv::Scanner scanner, bool view,
                             const csv::Kernels *kernels) {
    Reader reader{name, false, [scanner, view](CsvParser *p, size_t) {
                      return Read{view ? csv::read_view_with(p, scanner)
                                       : csv::read_row_with(p, scanner),
                                  view};
                  }};
    if (kernels != nullptr) {
        reader.prepare = [kernels](CsvParser *p) { csv::block_of(p).kernels = kernels; };
    }
    return reader;
}

// SSE2, portable and the step reader, each building owned rows and the view
// through the general reader alone (the step reader's view also with the
// parser's own kernels); then the view through every kernel set's block
// reader and index this processor runs, and through its index alone, over the
// scanner of the builds that have it (the portable kernels over the portable
// scanner).
inline const std::vector<Reader> &scanner_readers() {
    static const std::vector<Reader> all = [] {
        const std::pair<const char *, csv::Scanner> scanners[] = {
            {"sse2", csv::Scanner::Sse2},
            {"portable", csv::Scanner::Portable},
            {"step", csv::Scanner::Step},
        };
        std::vector<Reader> readers;
        for (const auto &[name, scanner] : scanners) {
            const std::string prefix = std::string(name) + " scanner";
            readers.push_back(scanner_reader(prefix + " rows", scanner, false, nullptr));
            readers.push_back(
                scanner_reader(prefix + " view", scanner, true, &general_reader_only()));
        }
        readers.push_back(scanner_reader("step scanner view, parser's kernels", csv::Scanner::Step,
                                         true, nullptr));
        for (const bool index_only : {false, true}) {
            const csv::KernelSets sets =
                index_only ? csv::kernels_with_index_only() : csv::kernels_with_block_readers();
            for (size_t i = 0; i < sets.count; ++i) {
                const csv::Kernels *kernels = sets.sets[i];
                const bool portable = std::string(kernels->name) == "portable";
                readers.push_back(scanner_reader(
                    std::string("view, ") + kernels->name +
                        (index_only ? " index" : " blocks and index"),
                    portable ? csv::Scanner::Portable : csv::Scanner::Sse2, true, kernels));
            }
        }
        return readers;
    }();
    return all;
}

} // namespace csvtest::differential
