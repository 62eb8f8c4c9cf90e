// The split in string mode against one parser over the whole text: the
// parts' parsers, read in order, give every read of the whole parser (rows
// or error texts, positions, open quotes), at the part count, header and
// options the input chooses, through the view or the owned rows.
#include "fuzz_support.h"
#include "split_comparison.h"

#include <string>

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ReaderInput in = split_reader_input(data, size);
    // The text ends at its first NUL, as a host's string does.
    const std::string text = in.text.c_str();
    const csvtest::split::Source source{false, &text, nullptr};
    const int parts = 1 + static_cast<int>(in.bufferChoice);
    const std::string difference = csvtest::split::compare_split(
        source, in.hasHeader ? 1 : 0, in.options, parts, 1 + parts % 3, in.rawRows);
    CHECK(difference.empty(), "split:", difference);
    return 0;
}
