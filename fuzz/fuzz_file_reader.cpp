// The row reader in file mode: against the literal reference reading the same
// bytes through fgetc (rows, error texts and stream position after every
// call), and against string mode when the bytes hold no NUL; positions too,
// with options for a part of the runs. The stream buffer size is fuzzed too,
// so that rows straddle refills. Then the row view against the owned rows over
// the same stream, with the same options.
#include "fuzz_support.h"
#include "reference_reader.h"

#include <cstring>
#include <unistd.h>

using namespace fuzz;

namespace {

std::string temporaryDirectory;

// Stream buffer sizes to choose from; 0 keeps the stream's own.
const size_t kBufferSizes[16] = {0, 1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 64, 65, 0};
constexpr unsigned kRealFile = 15; // the parser opens a real file itself

struct Source {
    std::vector<char> bytes; // what an fmemopen stream reads; kept until it is closed
    std::string path;
};

// A file-mode parser over `text`. The stream is set before the first read,
// so the parser never opens a file of its own, except for kRealFile.
CsvParser *file_parser(const ReaderInput &in, Source &source) {
    if (in.bufferChoice == kRealFile) {
        source.path = temporaryDirectory + "/input.csv";
        FILE *out = fopen(source.path.c_str(), "wb");
        CHECK(out != nullptr, "cannot write the input file");
        fwrite(in.text.data(), 1, in.text.size(), out);
        fclose(out);
        return CsvParser_new(source.path.c_str(), in.delimiter_string(), in.hasHeader);
    }
    CsvParser *parser = CsvParser_new("fuzz-input.csv", in.delimiter_string(), in.hasHeader);
    CHECK(parser != nullptr, "creation failed");
    FILE *stream;
    if (in.text.empty()) {
        stream = fopen("/dev/null", "r");
    } else {
        source.bytes.assign(in.text.begin(), in.text.end());
        stream = fmemopen(source.bytes.data(), source.bytes.size(), "r");
    }
    CHECK(stream != nullptr, "cannot open a stream over the input");
    if (kBufferSizes[in.bufferChoice] != 0) {
        setvbuf(stream, nullptr, _IOFBF, kBufferSizes[in.bufferChoice]);
    }
    parser->inputFile = stream;
    return parser;
}

CsvRow *read(CsvParser *parser, const ReaderInput &in, bool fast) {
    if (fast) {
        return in.rawRows ? _CsvParser_getRow(parser) : CsvParser_getRow(parser);
    }
    return in.rawRows ? reference_read_row(parser) : reference_get_row(parser);
}

// Rows and the error text after each call, until two nulls in a row.
struct Trace {
    std::vector<Row> rows;
    std::vector<std::string> errors;
    std::vector<std::string> positions;
};

void record(Trace &trace, CsvParser *parser, CsvRow *row) {
    trace.rows.push_back(row != nullptr ? fields_of(row) : Row{"(null row)"});
    trace.errors.push_back(error_of(parser));
    trace.positions.push_back(positions_of(parser, false));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/csv-fuzz-file-XXXXXX";
    CHECK(mkdtemp(pattern) != nullptr, "mkdtemp");
    temporaryDirectory = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ReaderInput in = split_reader_input(data, size);
    in.headerFirst = false; // covered by the string target
    Source fastSource, referenceSource;
    CsvParser *fast = file_parser(in, fastSource);
    ReaderInput referenceIn = in;
    referenceIn.bufferChoice = in.bufferChoice == kRealFile ? 0 : in.bufferChoice;
    CsvParser *reference = file_parser(referenceIn, referenceSource);

    const bool noNul = in.text.find('\0') == std::string::npos;
    CsvParser *text =
        noNul ? CsvParser_new_from_string(in.text.c_str(), in.delimiter_string(), in.hasHeader)
              : nullptr;
    Trace fileTrace, textTrace;
    CHECK(CsvParser_setOptions(fast, in.options) == 0, "options refused");
    CHECK(reference_set_options(reference, in.options) == 0, "reference refused options");
    if (text != nullptr)
        CHECK(CsvParser_setOptions(text, in.options) == 0, "options refused in string mode");

    size_t bound = in.text.size() + 4;
    int nulls = 0;
    for (size_t call = 0; call < bound && nulls < 2; ++call) {
        CsvRow *a = read(fast, in, true);
        CsvRow *b = read(reference, in, false);
        CHECK((a == nullptr) == (b == nullptr), "one reader gave a row, one null");
        if (a != nullptr) {
            Row fa = fields_of(a), fb = fields_of(b);
            CHECK(fa == fb, "row", show(fa) + " vs reference " + show(fb));
        }
        CHECK(error_of(fast) == error_of(reference), "error text",
              error_of(fast) + " vs reference " + error_of(reference));
        CHECK(position_of(fast) == position_of(reference), "stream position",
              std::to_string(position_of(fast)) + " vs reference " +
                  std::to_string(position_of(reference)));
        CHECK(positions_of(fast, false) == positions_of(reference, true), "positions",
              positions_of(fast, false) + " vs reference " + positions_of(reference, true));
        if (text != nullptr) {
            record(fileTrace, fast, a);
            CsvRow *t = read(text, in, true);
            record(textTrace, text, t);
            if (t != nullptr) {
                release(t);
            }
        }
        nulls = a == nullptr ? nulls + 1 : 0;
        if (a != nullptr) {
            release(a);
        }
        reference_free_row(b);
    }
    CHECK(nulls == 2, "the reader did not come to an end");
    CHECK(fileTrace.rows == textTrace.rows, "file mode and string mode give different rows");
    CHECK(fileTrace.errors == textTrace.errors, "file mode and string mode differ in errors");
    CHECK(fileTrace.positions == textTrace.positions,
          "file mode and string mode differ in positions");
    CsvParser_destroy(fast);
    reference_destroy(reference);
    CsvParser_destroy(text);

    Source viewSource, ownedSource;
    CsvParser *view = file_parser(in, viewSource);
    CsvParser *owned = file_parser(in, ownedSource);
    CHECK(CsvParser_setOptions(view, in.options) == 0 &&
              CsvParser_setOptions(owned, in.options) == 0,
          "options refused");
    compare_view_with_rows(view, owned, in.rawRows, false, bound);
    CsvParser_destroy(view);
    CsvParser_destroy(owned);
    if (!fastSource.path.empty()) {
        unlink(fastSource.path.c_str());
    }
    return 0;
}
