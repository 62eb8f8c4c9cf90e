// The row reader over each bulk scanner (SSE2, portable, and the step
// reader that takes every byte through the rules), building owned rows and
// the row view, the view also through the block reader of each kernel set the
// processor runs, against the literal reference reader, in one process:
// string mode, then file mode over streams with a fuzzed buffer size, with
// options for a part of the runs. Rows, error text, position and the row and
// open-quote positions must agree after every call. Uses the file_reader seeds
// (the same input layout).
#include "csv_internal.h"
#include "fuzz_support.h"
#include "kernel_hooks.h"
#include "kernels.h"
#include "reference_reader.h"

#include <cstring>
#include <string>
#include <vector>

using namespace fuzz;

namespace {

const size_t kBufferSizes[16] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 64, 65, 0};

// A reader: a scanner, building owned rows or the row view; a view read goes
// through the block reader of `kernels` (the parser's when null) and, for the
// rows that one declines, the general reader over the scanner. The reference
// reader is the last.
struct Reader {
    std::string name;
    csv::Scanner scanner;
    bool view;
    const csv::Kernels *kernels;
};

// Kernels with no block reader: every view row through the general reader.
const csv::Kernels kGeneralReaderOnly = {"none", csv::count_line_feeds, nullptr};

std::vector<Reader> make_readers() {
    std::vector<Reader> readers = {
        {"sse2", csv::Scanner::Sse2, false, nullptr},
        {"portable", csv::Scanner::Portable, false, nullptr},
        {"step", csv::Scanner::Step, false, nullptr},
        {"sse2 view", csv::Scanner::Sse2, true, &kGeneralReaderOnly},
        {"portable view", csv::Scanner::Portable, true, &kGeneralReaderOnly},
        {"step view", csv::Scanner::Step, true, nullptr},
    };
    const csv::KernelSets sets = csv::kernels_with_block_readers();
    for (size_t i = 0; i < sets.count; ++i) {
        const csv::Kernels *kernels = sets.sets[i];
        const bool portable = strcmp(kernels->name, "portable") == 0;
        readers.push_back({std::string(kernels->name) + " blocks view",
                           portable ? csv::Scanner::Portable : csv::Scanner::Sse2, true, kernels});
    }
    readers.push_back({"reference", csv::Scanner::Default, false, nullptr});
    return readers;
}

const std::vector<Reader> kReaders = make_readers();
const size_t kReference = kReaders.size() - 1;

CsvRow *read(size_t reader, CsvParser *parser) {
    const Reader &r = kReaders[reader];
    if (reader == kReference) {
        return reference_read_row(parser);
    }
    return r.view ? csv::read_view_with(parser, r.scanner) : csv::read_row_with(parser, r.scanner);
}

// A parser for each reader, with the reader's kernels (the tests' hook).
std::vector<CsvParser *> with_kernels(std::vector<CsvParser *> parsers) {
    for (size_t r = 0; r < kReference; ++r) {
        if (kReaders[r].kernels != nullptr) {
            csv::block_of(parsers[r]).kernels = kReaders[r].kernels;
        }
    }
    return parsers;
}

// Reads every parser to its end in step, comparing each with the reference.
void compare(const std::vector<CsvParser *> &parsers, size_t bound, const char *mode) {
    int nulls = 0;
    std::vector<CsvRow *> rows(kReaders.size());
    for (size_t call = 0; call < bound && nulls < 2; ++call) {
        for (size_t r = 0; r < kReaders.size(); ++r) {
            rows[r] = read(r, parsers[r]);
        }
        for (size_t r = 0; r < kReference; ++r) {
            const std::string &name = kReaders[r].name;
            CHECK((rows[r] == nullptr) == (rows[kReference] == nullptr), mode, name);
            if (rows[r] != nullptr) {
                Row a = fields_of(rows[r]);
                Row b = fields_of(rows[kReference]);
                CHECK(a == b, mode, name + " " + show(a) + " vs " + show(b));
            }
            CHECK(error_of(parsers[r]) == error_of(parsers[kReference]), mode,
                  name + " error " + error_of(parsers[r]));
            CHECK(position_of(parsers[r]) == position_of(parsers[kReference]), mode,
                  name + " position");
            CHECK(positions_of(parsers[r], false) == positions_of(parsers[kReference], true), mode,
                  name + " " + positions_of(parsers[r], false) + " vs " +
                      positions_of(parsers[kReference], true));
        }
        nulls = rows[kReference] == nullptr ? nulls + 1 : 0;
        for (size_t r = 0; r < kReaders.size(); ++r) {
            if (rows[r] != nullptr && !kReaders[r].view) {
                release(rows[r]);
            }
        }
    }
    CHECK(nulls == 2, mode, "the readers did not come to an end");
}

void set_options(const std::vector<CsvParser *> &parsers, unsigned options) {
    for (size_t r = 0; r < kReference; ++r) {
        CHECK(CsvParser_setOptions(parsers[r], options) == 0, "options refused");
    }
    CHECK(reference_set_options(parsers[kReference], options) == 0, "reference refused options");
}

void destroy(const std::vector<CsvParser *> &parsers) {
    for (size_t r = 0; r < kReference; ++r) {
        CsvParser_destroy(parsers[r]);
    }
    reference_destroy(parsers[kReference]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ReaderInput in = split_reader_input(data, size);
    const size_t bound = in.text.size() + 4;

    std::vector<CsvParser *> parsers(kReaders.size());
    for (CsvParser *&parser : parsers) {
        parser = CsvParser_new_from_string(in.text.c_str(), in.delimiter_string(), 0);
        CHECK(parser != nullptr, "creation failed");
    }
    parsers = with_kernels(parsers);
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
    parsers = with_kernels(parsers);
    set_options(parsers, in.options);
    compare(parsers, bound, "file mode");
    destroy(parsers);
    return 0;
}
