// Helpers shared by the fuzz targets: the input layout, rows as strings, and
// a check that stops the run with a readable message.
#pragma once

#include "CSV.h"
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

// Where the parser says its last row began and its open quote was, as text:
// the same from two readers, or not.
inline std::string positions_of(const CsvParser *parser, bool reference) {
    CsvPosition row = {-1, -1, -1}, quote = {-1, -1, -1};
    int hasRow =
        reference ? reference_row_position(parser, &row) : CsvParser_getRowPosition(parser, &row);
    int hasQuote = reference ? reference_open_quote_position(parser, &quote)
                             : CsvParser_getOpenQuotePosition(parser, &quote);
    auto show = [](int has, const CsvPosition &p) {
        return std::to_string(has) + "{" + std::to_string(p.byte) + "," + std::to_string(p.line) +
               "," + std::to_string(p.row) + "}";
    };
    return "row " + show(hasRow, row) + " open quote " + show(hasQuote, quote);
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

inline std::string show(const Row &row) {
    std::string out = "[";
    for (const std::string &field : row) {
        out += "<";
        for (unsigned char c : field) {
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
        out += ">";
    }
    return out + "]";
}

// The position a parser's next read starts from: the text position, or the
// stream's (0 before it is opened).
inline long position_of(CsvParser *parser) {
    if (parser->fromString) {
        return parser->textPosition;
    }
    return parser->inputFile != nullptr ? ftell(parser->inputFile) : 0;
}

// Reads `view` with CsvParser_getRowView (with `mix`, every other call with
// CsvParser_getRow instead) and `owned` with CsvParser_getRow, in step over the
// same input: the same rows, error texts, positions and header after every
// call, until two nulls in a row. With `headerFirst`, both start with
// CsvParser_getHeader.
inline void compare_view_with_rows(CsvParser *view, CsvParser *owned, bool mix, bool headerFirst,
                                   size_t bound) {
    CHECK(view != nullptr && owned != nullptr, "creation failed");
    if (headerFirst) {
        CsvRow *a = CsvParser_getHeader(view);
        CsvRow *b = CsvParser_getHeader(owned);
        CHECK((a == nullptr) == (b == nullptr), "view: header");
        if (a != nullptr)
            CHECK(fields_of(a) == fields_of(b), "view: header", show(fields_of(a)));
    }
    int nulls = 0;
    for (size_t call = 0; call < bound && nulls < 2; ++call) {
        const bool owning = mix && call % 2 == 1;
        CsvRow *own = owning ? CsvParser_getRow(view) : nullptr;
        const CsvRow *a = owning ? own : CsvParser_getRowView(view);
        CsvRow *b = CsvParser_getRow(owned);
        CHECK((a == nullptr) == (b == nullptr), "view: one reader gave a row, one null");
        if (a != nullptr) {
            Row fa = fields_of(a), fb = fields_of(b);
            CHECK(fa == fb, "view: row", show(fa) + " vs owned " + show(fb));
            const size_t *lengths = CsvParser_getRowViewLengths(view);
            CHECK((lengths != nullptr) == !owning, "view: lengths only for a view row");
            for (size_t i = 0; lengths != nullptr && i < fa.size(); ++i)
                CHECK(lengths[i] == fa[i].size(), "view: field length", show(fa));
        }
        CHECK(error_of(view) == error_of(owned), "view: error text",
              error_of(view) + " vs owned " + error_of(owned));
        CHECK(position_of(view) == position_of(owned), "view: position");
        CHECK((view->headerRow == nullptr) == (owned->headerRow == nullptr), "view: header kept");
        nulls = b == nullptr ? nulls + 1 : 0;
        if (own != nullptr)
            release(own);
        if (b != nullptr)
            release(b);
    }
    CHECK(nulls == 2, "view: the readers did not come to an end");
    if (view->headerRow != nullptr)
        CHECK(fields_of(view->headerRow) == fields_of(owned->headerRow), "view: header row");
}

// Field texts as the entry points write them: each line feed becomes \\n\\.
inline std::string escaped(const std::string &field) {
    std::string out;
    for (char c : field)
        out += c == '\n' ? std::string("\\\\n\\\\") : std::string(1, c);
    return out;
}

} // namespace fuzz
