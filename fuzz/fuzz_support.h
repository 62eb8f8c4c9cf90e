// Helpers shared by the fuzz targets: the input layout, rows as strings, and
// a check that stops the run with a readable message.
#pragma once

#include "CSV.h"
#include "differential.h"
#include "reference_reader.h"
#include "test_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <vector>

namespace fuzz {

using Row = std::vector<std::string>;

// Stops the run: libFuzzer saves the input that got here.
[[noreturn]] inline void fail(const char *what, const std::string &detail = "") {
    fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.c_str());
    abort();
}

// Stops the run unless `ok`; the message is only built when it is needed.
#define CHECK(ok, ...)                                                                             \
    do {                                                                                           \
        if (!(ok))                                                                                 \
            ::fuzz::fail(__VA_ARGS__);                                                             \
    } while (0)

// The leading bytes of a reader input: the delimiter byte and option bits,
// then the CSV bytes. A delimiter byte of 0x80 or more also gives the parser
// options (CsvParser_setOptions): its three low bits.
struct ReaderInput {
    char delimiter[2] = {',', 0};  // the delimiter string handed to the parser
    bool defaultDelimiter = false; // pass NULL for the delimiter
    bool hasHeader = false;
    bool rawRows = false;     // read with _CsvParser_getRow
    bool headerFirst = false; // call CsvParser_getHeader before the rows
    unsigned bufferChoice = 0;
    unsigned options = 0;
    std::string text;

    const char *delimiter_string() const { return defaultDelimiter ? nullptr : delimiter; }
};

inline ReaderInput split_reader_input(const uint8_t *data, size_t size) {
    ReaderInput in;
    if (size > 0) {
        in.delimiter[0] = static_cast<char>(data[0]);
        if (data[0] & 0x80) {
            in.options = data[0] & (CSV_SKIP_BOM | CSV_STRICT_QUOTES | CSV_STRICT_FIELD_COUNT);
        }
    }
    if (size > 1) {
        in.hasHeader = data[1] & 1;
        in.defaultDelimiter = data[1] & 2;
        in.rawRows = data[1] & 4;
        in.headerFirst = data[1] & 8;
        in.bufferChoice = data[1] >> 4;
    }
    if (size > 2)
        in.text.assign(reinterpret_cast<const char *>(data) + 2, size - 2);
    return in;
}

// The stream buffer sizes a reader input chooses from (differential.h's
// convention: 0 unbuffered); choice 15 of the file reader is a real file.
constexpr unsigned kRealFile = 15;
inline size_t stream_buffer_of(const ReaderInput &in) {
    const size_t sizes[16] = {
        csvtest::differential::kStdioBuffer, 1, 2, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 64, 65, 0};
    return sizes[in.bufferChoice & 15];
}

// The tests' helpers: the error text or "(null)", and releasing a row.
using csvtest::error_of;
using csvtest::release;

// The fields of a row; also checks the row's shape: at least one field and
// a field array with room for a multiple of 64 entries.
inline Row fields_of(const CsvRow *row) {
    Row fields;
    int n = CsvParser_getNumFields(row);
    CHECK(n >= 1, "a row without fields");
    char **array = CsvParser_getFields(row);
    size_t room = (static_cast<size_t>(n) + 63) / 64 * 64;
    CHECK(malloc_usable_size(array) >= room * sizeof(char *), "field array too small");
    for (int i = 0; i < n; ++i)
        fields.emplace_back(array[i]);
    return fields;
}

// Field texts as the entry points write them: each line feed becomes \\n\\.
inline std::string escaped(const std::string &field) {
    std::string out;
    for (char c : field)
        out += c == '\n' ? std::string("\\\\n\\\\") : std::string(1, c);
    return out;
}

} // namespace fuzz
