// The row reader over each bulk scanner (SSE2, portable, and the step
// reader that takes every byte through the rules), building owned
// rows and the row view, against the literal reference reader, in one process:
// string mode, then file mode over streams with a fuzzed buffer size, with
// options for a part of the runs. Rows, error text, position and the row and
// open-quote positions must agree after every call. Uses the file_reader seeds
// (the same input layout).
#include "csv_internal.h"
#include "fuzz_support.h"
#include "kernel_hooks.h"
#include "reference_reader.h"

#include <cstring>

using namespace fuzz;

namespace {

const size_t kBufferSizes[16] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 64, 65, 0};

enum Reader { Sse2, Portable, Step, Sse2View, PortableView, StepView, Reference, kReaders };
const char *const kNames[kReaders] = {"sse2",          "portable",  "step",     "sse2 view",
                                      "portable view", "step view", "reference"};

bool is_view(int reader) {
    return reader == Sse2View || reader == PortableView || reader == StepView;
}

CsvRow *read(Reader reader, CsvParser *parser) {
    switch (reader) {
    case Sse2:
        return csv::read_row_with(parser, csv::Scanner::Sse2);
    case Portable:
        return csv::read_row_with(parser, csv::Scanner::Portable);
    case Step:
        return csv::read_row_with(parser, csv::Scanner::Step);
    case Sse2View:
        return csv::read_view_with(parser, csv::Scanner::Sse2);
    case PortableView:
        return csv::read_view_with(parser, csv::Scanner::Portable);
    case StepView:
        return csv::read_view_with(parser, csv::Scanner::Step);
    default:
        return reference_read_row(parser);
    }
}

// Reads every parser to its end in step, comparing each with the reference.
void compare(CsvParser *(&parsers)[kReaders], size_t bound, const char *mode) {
    int nulls = 0;
    for (size_t call = 0; call < bound && nulls < 2; ++call) {
        CsvRow *rows[kReaders];
        for (int r = 0; r < kReaders; ++r) {
            rows[r] = read(static_cast<Reader>(r), parsers[r]);
        }
        for (int r = 0; r < Reference; ++r) {
            CHECK((rows[r] == nullptr) == (rows[Reference] == nullptr), mode, kNames[r]);
            if (rows[r] != nullptr) {
                Row a = fields_of(rows[r]);
                Row b = fields_of(rows[Reference]);
                CHECK(a == b, mode, std::string(kNames[r]) + " " + show(a) + " vs " + show(b));
            }
            CHECK(error_of(parsers[r]) == error_of(parsers[Reference]), mode,
                  std::string(kNames[r]) + " error " + error_of(parsers[r]));
            CHECK(position_of(parsers[r]) == position_of(parsers[Reference]), mode,
                  std::string(kNames[r]) + " position");
            CHECK(positions_of(parsers[r], false) == positions_of(parsers[Reference], true), mode,
                  std::string(kNames[r]) + " " + positions_of(parsers[r], false) + " vs " +
                      positions_of(parsers[Reference], true));
        }
        nulls = rows[Reference] == nullptr ? nulls + 1 : 0;
        for (int r = 0; r < kReaders; ++r) {
            if (rows[r] != nullptr && !is_view(r)) {
                release(rows[r]);
            }
        }
    }
    CHECK(nulls == 2, mode, "the readers did not come to an end");
}

void set_options(CsvParser *(&parsers)[kReaders], unsigned options) {
    for (int r = 0; r < Reference; ++r) {
        CHECK(CsvParser_setOptions(parsers[r], options) == 0, "options refused");
    }
    CHECK(reference_set_options(parsers[Reference], options) == 0, "reference refused options");
}

void destroy(CsvParser *(&parsers)[kReaders]) {
    for (int r = 0; r < Reference; ++r) {
        CsvParser_destroy(parsers[r]);
    }
    reference_destroy(parsers[Reference]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ReaderInput in = split_reader_input(data, size);
    const size_t bound = in.text.size() + 4;

    CsvParser *parsers[kReaders];
    for (CsvParser *&parser : parsers) {
        parser = CsvParser_new_from_string(in.text.c_str(), in.delimiter_string(), 0);
        CHECK(parser != nullptr, "creation failed");
    }
    set_options(parsers, in.options);
    compare(parsers, bound, "string mode");
    destroy(parsers);

    std::vector<char> bytes(in.text.begin(), in.text.end());
    for (CsvParser *&parser : parsers) {
        parser = CsvParser_new("fuzz-input.csv", in.delimiter_string(), 0);
        CHECK(parser != nullptr, "creation failed");
        // fmemopen refuses an empty buffer.
        FILE *stream =
            bytes.empty() ? fopen("/dev/null", "r") : fmemopen(bytes.data(), bytes.size(), "r");
        CHECK(stream != nullptr, "cannot open a stream over the input");
        if (kBufferSizes[in.bufferChoice] != 0) {
            setvbuf(stream, nullptr, _IOFBF, kBufferSizes[in.bufferChoice]);
        }
        parser->inputFile = stream;
    }
    set_options(parsers, in.options);
    compare(parsers, bound, "file mode");
    destroy(parsers);
    return 0;
}
