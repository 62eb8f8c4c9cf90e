// The row reader over each bulk scanner (SSE2, portable, and the step
// reader that takes every byte through the rules), building owned rows and
// the row view, the view also through the block reader and structural index
// of each kernel set the processor runs and through its index alone, against the literal reference
// reader, in one process: string mode, then file mode over a stream with a fuzzed buffer size, with
// options for a part of the runs. Rows, error text, position and the row and
// open-quote positions must agree after every call (differential.h). Uses the
// file_reader seeds (the same input layout).
#include "differential_hooks.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

using namespace fuzz;
namespace diff = csvtest::differential;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ReaderInput in = split_reader_input(data, size);
    const std::vector<diff::Source> sources = {diff::string_source(),
                                               diff::memory_stream_source(stream_buffer_of(in))};
    const diff::Options options = {in.delimiter_string(), 0, in.options, false};
    const std::string difference = diff::first_difference(in.text, options, diff::scanner_readers(),
                                                          sources, diff::reference_reader(true));
    CHECK(difference.empty(), "scanners:", difference);
    return 0;
}
