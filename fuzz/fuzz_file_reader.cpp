// The row reader in file mode: against the literal reference reading the same
// bytes through fgetc (rows, error texts, stream position, row and open-quote
// positions after every call), and across string mode when the bytes hold no
// NUL, with options for a part of the runs. The stream buffer size is fuzzed,
// so that rows straddle refills; one choice is a real file that the parser
// opens. Then the row view (with raw rows: the view and CsvParser_getRow in
// turn) against the owned rows over the same source, with the same options.
#include "differential.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

using namespace fuzz;
namespace diff = csvtest::differential;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ReaderInput in = split_reader_input(data, size);
    const diff::Source file = in.bufferChoice == kRealFile
                                  ? diff::file_source()
                                  : diff::memory_stream_source(stream_buffer_of(in));
    const diff::Options options = {in.delimiter_string(), in.hasHeader ? 1 : 0, in.options,
                                   false}; // header first: the string target's
    std::string difference =
        diff::first_difference(in.text, options, {diff::library_rows(in.rawRows)},
                               {file, diff::string_source()}, diff::reference_reader(in.rawRows),
                               /*acrossSources=*/true);
    CHECK(difference.empty(), "file reader:", difference);

    const diff::Reader view = in.rawRows ? diff::library_view_and_rows() : diff::library_view();
    difference = diff::first_difference(in.text, options, {view}, {file}, diff::library_rows());
    CHECK(difference.empty(), "view:", difference);
    return 0;
}
