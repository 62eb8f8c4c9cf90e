// The row reader in string mode against the literal reference reader: the
// same rows, the same error text after every call, the same position, the
// same row and open-quote positions and header, with options for a part of
// the runs (differential.h). Then the row view (with raw rows: the view and
// CsvParser_getRow in turn) against the owned rows over the same text, with
// the same options.
#include "differential.h"
#include "fuzz_support.h"

#include <string>

using namespace fuzz;
namespace diff = csvtest::differential;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ReaderInput in = split_reader_input(data, size);
    // The text ends at its first NUL, as a host's string does.
    const std::string text = in.text.c_str();
    const diff::Options options = {in.delimiter_string(), in.hasHeader ? 1 : 0, in.options,
                                   in.headerFirst};
    std::string difference =
        diff::first_difference(text, options, {diff::library_rows(in.rawRows)},
                               {diff::string_source()}, diff::reference_reader(in.rawRows));
    CHECK(difference.empty(), "string reader:", difference);

    const diff::Reader view = in.rawRows ? diff::library_view_and_rows() : diff::library_view();
    difference = diff::first_difference(text, options, {view}, {diff::string_source()},
                                        diff::library_rows());
    CHECK(difference.empty(), "view:", difference);
    return 0;
}
