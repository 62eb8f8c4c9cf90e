// The row reader in string mode against the literal reference reader: the
// same rows, the same error text after every call, the same position, the
// same row and open-quote positions, with options for a part of the runs.
// Then the row view against the owned rows over the same text, with the same
// options.
#include "fuzz_support.h"
#include "reference_reader.h"

#include <cstring>

using namespace fuzz;

namespace {

const char kNoHeader[] =
    "Cannot supply header, as current CsvParser object does not support header";

// CsvParser_getHeader, followed literally over the reference reader.
CsvRow *reference_header(CsvParser *parser) {
    if (!parser->hasHeader) {
        _CsvParser_setErrorMessage(parser, kNoHeader);
        return nullptr;
    }
    if (parser->headerRow == nullptr) {
        parser->headerRow = reference_read_row(parser);
    }
    return parser->headerRow;
}

void compare_rows(const CsvRow *fast, const CsvRow *reference, const char *what) {
    CHECK((fast == nullptr) == (reference == nullptr), what, "one reader gave a row, one null");
    if (fast == nullptr) {
        return;
    }
    Row a = fields_of(fast);
    Row b = fields_of(reference);
    CHECK(a == b, what, show(a) + " vs reference " + show(b));
}

void compare_state(CsvParser *fast, CsvParser *reference, const char *what) {
    CHECK(error_of(fast) == error_of(reference), what,
          "error text: " + error_of(fast) + " vs reference " + error_of(reference));
    CHECK(fast->textPosition == reference->textPosition, what,
          "position " + std::to_string(fast->textPosition) + " vs reference " +
              std::to_string(reference->textPosition));
    CHECK(positions_of(fast, false) == positions_of(reference, true), what,
          positions_of(fast, false) + " vs reference " + positions_of(reference, true));
    compare_rows(fast->headerRow, reference->headerRow, what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ReaderInput in = split_reader_input(data, size);
    CsvParser *fast =
        CsvParser_new_from_string(in.text.c_str(), in.delimiter_string(), in.hasHeader);
    CsvParser *reference =
        CsvParser_new_from_string(in.text.c_str(), in.delimiter_string(), in.hasHeader);
    CHECK(fast != nullptr && reference != nullptr, "creation failed");
    CHECK(CsvParser_setOptions(fast, in.options) == 0, "options refused");
    CHECK(reference_set_options(reference, in.options) == 0, "reference refused options");

    if (in.headerFirst) {
        CsvRow *a = CsvParser_getHeader(fast);
        CsvRow *b = reference_header(reference);
        compare_rows(a, b, "header");
        compare_state(fast, reference, "after the header");
    }

    // Every call moves on or ends the input; two nulls in a row end the run.
    size_t bound = strlen(in.text.c_str()) + 4;
    int nulls = 0;
    for (size_t call = 0; call < bound && nulls < 2; ++call) {
        CsvRow *a = in.rawRows ? _CsvParser_getRow(fast) : CsvParser_getRow(fast);
        CsvRow *b = in.rawRows ? reference_read_row(reference) : reference_get_row(reference);
        compare_rows(a, b, "row");
        compare_state(fast, reference, "after a row");
        nulls = a == nullptr ? nulls + 1 : 0;
        if (a != nullptr) {
            release(a);
        }
        reference_free_row(b);
    }
    CHECK(nulls == 2, "the reader did not come to an end");
    // Options are taken only before reading begins.
    CHECK(CsvParser_setOptions(fast, 0) == reference_set_options(reference, 0),
          "options taken by one reader after reading");
    CsvParser_destroy(fast);
    reference_destroy(reference);

    CsvParser *view =
        CsvParser_new_from_string(in.text.c_str(), in.delimiter_string(), in.hasHeader);
    CsvParser *owned =
        CsvParser_new_from_string(in.text.c_str(), in.delimiter_string(), in.hasHeader);
    CHECK(CsvParser_setOptions(view, in.options) == 0 &&
              CsvParser_setOptions(owned, in.options) == 0,
          "options refused");
    compare_view_with_rows(view, owned, in.rawRows, in.headerFirst, bound);
    CsvParser_destroy(view);
    CsvParser_destroy(owned);
    return 0;
}
