// The differential harness: every reader of the library (and, in binaries
// with the library's sources compiled in, every scanner and kernel set:
// differential_hooks.h) against the literal reference reader, over the same
// input from every kind of source. One trace of what each call gave, one
// comparison that names the reader, source and options that differed. Used
// by the tests and by the fuzz targets, so it reports with strings, not with
// GoogleTest's assertions.
#pragma once

#include "CSV.h"
#include "reference_reader.h"
#include "temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace csvtest::differential {

using Fields = std::vector<std::string>;

// ---------------------------------------------------------------- sources

enum class SourceKind {
    String,       // CsvParser_new_from_string (inputs without NUL only)
    File,         // a real temporary file that the parser opens itself
    MemoryStream, // fmemopen over the bytes, set before the first read
    FileStream,   // the temporary file opened here, set before the first read
};

// A stream buffer size that leaves stdio its own buffer.
constexpr size_t kStdioBuffer = SIZE_MAX;

struct Source {
    std::string name;
    SourceKind kind;
    size_t bufferSize = kStdioBuffer; // streams: 0 unbuffered
};

inline Source string_source() {
    return {"string", SourceKind::String};
}
inline Source file_source() {
    return {"file", SourceKind::File};
}
inline std::string buffer_name(size_t size) {
    return size == kStdioBuffer ? "stdio's buffer"
           : size == 0          ? "unbuffered"
                                : std::to_string(size) + "-byte buffer";
}
inline Source memory_stream_source(size_t bufferSize) {
    return {"memory stream, " + buffer_name(bufferSize), SourceKind::MemoryStream, bufferSize};
}
inline Source file_stream_source(size_t bufferSize) {
    return {"file stream, " + buffer_name(bufferSize), SourceKind::FileStream, bufferSize};
}

// A string parser cannot hold a NUL byte.
inline bool can_read(const Source &source, const std::string &input) {
    return source.kind != SourceKind::String || input.find('\0') == std::string::npos;
}

// Gives `stream` a buffer of `bufferSize` bytes in `buffer` (0: unbuffered,
// kStdioBuffer: stdio's own), so that rows straddle refills.
inline FILE *with_buffer(FILE *stream, size_t bufferSize, std::vector<char> &buffer) {
    if (stream == nullptr || bufferSize == kStdioBuffer) {
        return stream;
    }
    if (bufferSize == 0) {
        setvbuf(stream, nullptr, _IONBF, 0);
    } else {
        buffer.assign(bufferSize, 0);
        setvbuf(stream, buffer.data(), _IOFBF, bufferSize);
    }
    return stream;
}

// A stream over `bytes` in memory (which must outlive it) with a buffer of
// `bufferSize` bytes. fmemopen refuses an empty buffer: /dev/null is one.
inline FILE *memory_stream(std::vector<char> &bytes, size_t bufferSize, std::vector<char> &buffer) {
    FILE *stream =
        bytes.empty() ? fopen("/dev/null", "r") : fmemopen(bytes.data(), bytes.size(), "r");
    return with_buffer(stream, bufferSize, buffer);
}

struct Options {
    const char *delimiter = ","; // may be null: the default
    int hasHeader = 0;
    unsigned flags = 0;       // CsvParser_setOptions
    bool headerFirst = false; // CsvParser_getHeader before the first row
};

inline std::string describe(const Options &options) {
    return std::string("delimiter ") +
           (options.delimiter == nullptr ? "(default)"
                                         : "\"" + std::string(options.delimiter) + "\"") +
           ", header " + std::to_string(options.hasHeader) + ", options " +
           std::to_string(options.flags) + (options.headerFirst ? ", header first" : "");
}

// ---------------------------------------------------------------- readers

// What one call gave: the row, and whether it is the parser's (the view),
// not the caller's to release.
struct Read {
    CsvRow *row;
    bool view;
};

struct Reader {
    std::string name;
    bool reference; // the literal reference: its own options, positions and destroy
    std::function<Read(CsvParser *, size_t call)> read;
    std::function<void(CsvParser *)> prepare = nullptr; // before the first read
};

inline Reader reference_reader(bool raw = false) {
    return {raw ? "reference (raw rows)" : "reference", true, [raw](CsvParser *p, size_t) {
                return Read{raw ? reference_read_row(p) : reference_get_row(p), false};
            }};
}

// CsvParser_getRow, or _CsvParser_getRow with `raw`.
inline Reader library_rows(bool raw = false) {
    return {raw ? "_CsvParser_getRow" : "CsvParser_getRow", false, [raw](CsvParser *p, size_t) {
                return Read{raw ? _CsvParser_getRow(p) : CsvParser_getRow(p), false};
            }};
}

inline Reader library_view() {
    return {"CsvParser_getRowView", false, [](CsvParser *p, size_t) {
                return Read{const_cast<CsvRow *>(CsvParser_getRowView(p)), true};
            }};
}

// The view with every other call CsvParser_getRow: the two share a parser.
inline Reader library_view_and_rows() {
    return {"CsvParser_getRowView and CsvParser_getRow in turn", false,
            [](CsvParser *p, size_t call) {
                if (call % 2 == 1) {
                    return Read{CsvParser_getRow(p), false};
                }
                return Read{const_cast<CsvRow *>(CsvParser_getRowView(p)), true};
            }};
}

// ---------------------------------------------------------------- parsers

// A parser over `input` from `source` for `reader`, with its options set;
// what it reads from stays alive until it is destroyed with the reader's call.
class SourcedParser {
  public:
    SourcedParser(const Source &source, const std::string &input, const Options &options,
                  bool reference)
        : reference_(reference), bytes_(input.begin(), input.end()) {
        if (source.kind == SourceKind::String) {
            parser_ =
                CsvParser_new_from_string(input.c_str(), options.delimiter, options.hasHeader);
        } else if (source.kind == SourceKind::MemoryStream) {
            parser_ = CsvParser_new("memory", options.delimiter, options.hasHeader);
            if (parser_ != nullptr) {
                parser_->inputFile = memory_stream(bytes_, source.bufferSize, buffer_);
            }
        } else {
            dir_ = std::make_unique<TempDir>();
            const std::string path = dir_->file("input.csv");
            FILE *out = fopen(path.c_str(), "wb");
            if (out != nullptr) {
                fwrite(input.data(), 1, input.size(), out);
                fclose(out);
            }
            parser_ = CsvParser_new(path.c_str(), options.delimiter, options.hasHeader);
            if (parser_ != nullptr && source.kind == SourceKind::FileStream) {
                parser_->inputFile =
                    with_buffer(fopen(path.c_str(), "r"), source.bufferSize, buffer_);
            }
        }
        // No options, no call: a caller may still set its own.
        if (parser_ != nullptr && options.flags != 0) {
            optionsRefused_ = (reference ? reference_set_options(parser_, options.flags)
                                         : CsvParser_setOptions(parser_, options.flags)) != 0;
        }
    }
    ~SourcedParser() {
        if (reference_) {
            reference_destroy(parser_);
        } else {
            CsvParser_destroy(parser_);
        }
    }
    SourcedParser(const SourcedParser &) = delete;
    SourcedParser &operator=(const SourcedParser &) = delete;

    CsvParser *get() const { return parser_; }
    bool options_refused() const { return optionsRefused_; }

  private:
    bool reference_;
    std::vector<char> bytes_;
    std::vector<char> buffer_;
    std::unique_ptr<TempDir> dir_;
    CsvParser *parser_ = nullptr;
    bool optionsRefused_ = false;
};

// ------------------------------------------------------------------ trace

// After one call: what it gave and where the parser says it is.
struct Call {
    std::optional<Fields> row; // nullopt: NULL
    std::string error;         // the error text, "(null)" when there is none
    long position;             // textPosition, or ftell: -1 before the stream is opened
    std::string rowStart;      // "has {byte line row}", {-1 -1 -1} left alone when none
    std::string openQuote;
    std::string shape;            // what the row breaks of its promises, "" when none
    std::optional<Fields> header; // the header row the parser holds
    bool operator==(const Call &) const = default;
};

struct Trace {
    std::optional<Fields> firstHeader; // what CsvParser_getHeader gave first (header first)
    std::string afterHeader;           // the error text and text position after it
    std::vector<Call> calls;
    bool ended = false; // two NULLs in a row within the bound
    bool optionsRefused = false;
    int optionsAfterReading = 0; // CsvParser_setOptions once the reads are done
};

inline Fields fields_of(const CsvRow *row) {
    Fields fields;
    char **array = CsvParser_getFields(row);
    for (int i = 0; i < CsvParser_getNumFields(row); ++i) {
        fields.emplace_back(array[i]);
    }
    return fields;
}

inline std::string text_of(const CsvPosition &p) {
    return "{" + std::to_string(p.byte) + " " + std::to_string(p.line) + " " +
           std::to_string(p.row) + "}";
}

// The row's promises: at least one field, a field array with room for a
// multiple of 64 entries, and for a view row lengths that are the strlen of
// each field (none when the call gave no view row).
inline std::string shape_of(CsvParser *parser, const Read &read) {
    const size_t *lengths = CsvParser_getRowViewLengths(parser);
    if (read.row == nullptr) {
        return read.view && lengths != nullptr ? "lengths without a row" : "";
    }
    const int n = CsvParser_getNumFields(read.row);
    if (n < 1) {
        return "a row without fields";
    }
    const size_t room = (static_cast<size_t>(n) + 63) / 64 * 64;
    if (malloc_usable_size(CsvParser_getFields(read.row)) < room * sizeof(char *)) {
        return "field array too small";
    }
    if (read.view != (lengths != nullptr)) {
        return read.view ? "a view row without lengths" : "lengths for an owned row";
    }
    for (int i = 0; read.view && i < n; ++i) {
        if (lengths[i] != strlen(read.row->fields[i])) {
            return "field " + std::to_string(i) + " length " + std::to_string(lengths[i]);
        }
    }
    return "";
}

inline const char kNoHeader[] =
    "Cannot supply header, as current CsvParser object does not support header";

// CsvParser_getHeader, or its rules followed literally over the reference.
inline CsvRow *header_of(CsvParser *parser, bool reference) {
    if (!reference) {
        return CsvParser_getHeader(parser);
    }
    if (!parser->hasHeader) {
        _CsvParser_setErrorMessage(parser, kNoHeader);
        return nullptr;
    }
    if (parser->headerRow == nullptr) {
        parser->headerRow = reference_read_row(parser);
    }
    return parser->headerRow;
}

inline std::string error_text(const CsvParser *parser) {
    const char *text = CsvParser_getErrorMessage(parser);
    return text != nullptr ? text : "(null)";
}

// Reads `parser` with `reader` until two NULLs in a row, at most `bound` calls.
inline Trace trace(CsvParser *parser, const Reader &reader, const Options &options, size_t bound) {
    Trace t;
    if (parser == nullptr) {
        return t;
    }
    if (reader.prepare) {
        reader.prepare(parser);
    }
    if (options.headerFirst) {
        const CsvRow *header = header_of(parser, reader.reference);
        if (header != nullptr) {
            t.firstHeader = fields_of(header);
        }
        t.afterHeader = error_text(parser) + ", position " + std::to_string(parser->textPosition);
    }
    int nulls = 0;
    for (size_t call = 0; call < bound && nulls < 2; ++call) {
        const Read read = reader.read(parser, call);
        Call c;
        if (read.row != nullptr) {
            c.row = fields_of(read.row);
        }
        c.error = error_text(parser);
        c.position = parser->fromString             ? parser->textPosition
                     : parser->inputFile != nullptr ? ftell(parser->inputFile)
                                                    : -1;
        CsvPosition start = {-1, -1, -1};
        CsvPosition open = {-1, -1, -1};
        const int hasStart = reader.reference ? reference_row_position(parser, &start)
                                              : CsvParser_getRowPosition(parser, &start);
        const int hasOpen = reader.reference ? reference_open_quote_position(parser, &open)
                                             : CsvParser_getOpenQuotePosition(parser, &open);
        c.rowStart = std::to_string(hasStart) + " " + text_of(start);
        c.openQuote = std::to_string(hasOpen) + " " + text_of(open);
        // The reference keeps no view: its rows are owned, as CsvParser_getRow's.
        c.shape = reader.reference ? "" : shape_of(parser, read);
        if (parser->headerRow != nullptr) {
            c.header = fields_of(parser->headerRow);
        }
        t.calls.push_back(std::move(c));
        nulls = read.row == nullptr ? nulls + 1 : 0;
        if (read.row != nullptr && !read.view) {
            char **fields = CsvParser_getFields(read.row);
            CsvParser_destroy_row(read.row);
            free(fields);
        }
    }
    t.ended = nulls == 2;
    // Options are taken only before reading begins.
    t.optionsAfterReading =
        reader.reference ? reference_set_options(parser, 0) : CsvParser_setOptions(parser, 0);
    return t;
}

inline Trace trace(const Source &source, const std::string &input, const Reader &reader,
                   const Options &options) {
    SourcedParser parser(source, input, options, reader.reference);
    Trace t = trace(parser.get(), reader, options, input.size() + 4);
    t.optionsRefused = parser.options_refused();
    return t;
}

// The rows a trace gave, and the error text of its last call.
inline std::vector<Fields> rows_of(const Trace &t) {
    std::vector<Fields> rows;
    for (const Call &c : t.calls) {
        if (c.row) {
            rows.push_back(*c.row);
        }
    }
    return rows;
}

inline std::string final_error(const Trace &t) {
    return t.calls.empty() ? "(no call)" : t.calls.back().error;
}

// ------------------------------------------------------------- comparison

inline std::string shown(const std::optional<Fields> &row) {
    if (!row) {
        return "NULL";
    }
    std::string out = "[";
    for (const std::string &field : *row) {
        out += "<";
        for (const unsigned char c : field) {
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

// How `got` differs from `want`, "" when it does not. Across kinds of
// source the stream position is a different count, so `withPosition` false
// leaves it out.
inline std::string difference(const Trace &got, const Trace &want, bool withPosition = true) {
    if (got.optionsRefused != want.optionsRefused) {
        return got.optionsRefused ? "options refused" : "options taken";
    }
    if (got.firstHeader != want.firstHeader) {
        return "first header " + shown(got.firstHeader) + " vs " + shown(want.firstHeader);
    }
    if (got.afterHeader != want.afterHeader) {
        return "after the header: " + got.afterHeader + " vs " + want.afterHeader;
    }
    for (size_t i = 0; i < got.calls.size() && i < want.calls.size(); ++i) {
        const Call &a = got.calls[i];
        const Call &b = want.calls[i];
        const std::string at = "call " + std::to_string(i + 1) + ": ";
        if (a.row != b.row) {
            return at + "row " + shown(a.row) + " vs " + shown(b.row);
        }
        if (a.error != b.error) {
            return at + "error \"" + a.error + "\" vs \"" + b.error + "\"";
        }
        if (withPosition && a.position != b.position) {
            return at + "position " + std::to_string(a.position) + " vs " +
                   std::to_string(b.position);
        }
        if (a.rowStart != b.rowStart) {
            return at + "row position " + a.rowStart + " vs " + b.rowStart;
        }
        if (a.openQuote != b.openQuote) {
            return at + "open quote position " + a.openQuote + " vs " + b.openQuote;
        }
        if (a.shape != b.shape) {
            return at + "row shape \"" + a.shape + "\" vs \"" + b.shape + "\"";
        }
        if (a.header != b.header) {
            return at + "header " + shown(a.header) + " vs " + shown(b.header);
        }
    }
    if (got.calls.size() != want.calls.size()) {
        return std::to_string(got.calls.size()) + " calls vs " + std::to_string(want.calls.size());
    }
    if (!got.ended || !want.ended) {
        return "the readers did not come to an end";
    }
    if (got.optionsAfterReading != want.optionsAfterReading) {
        return "options after reading: " + std::to_string(got.optionsAfterReading) + " vs " +
               std::to_string(want.optionsAfterReading);
    }
    return "";
}

inline std::string printable(const std::string &input) {
    std::string out = shown(Fields{input});
    return out.substr(2, out.size() - 4);
}

// Each reader over each source that can hold `input`, against `oracle` over
// the same source: the first difference, naming the reader, source, options
// and input; "" when there is none. With `acrossSources`, the oracle's traces
// over the sources also agree with each other (but for the stream position).
inline std::string first_difference(const std::string &input, const Options &options,
                                    const std::vector<Reader> &readers,
                                    const std::vector<Source> &sources, const Reader &oracle,
                                    bool acrossSources = false) {
    std::optional<Trace> first;
    std::string firstSource;
    for (const Source &source : sources) {
        if (!can_read(source, input)) {
            continue;
        }
        const Trace want = trace(source, input, oracle, options);
        const std::string where =
            ", " + source.name + ", " + describe(options) + ", input \"" + printable(input) + "\"";
        if (acrossSources && first) {
            const std::string d = difference(want, *first, false);
            if (!d.empty()) {
                return oracle.name + " over " + source.name + " vs over " + firstSource + ": " + d +
                       where;
            }
        } else if (acrossSources) {
            first = want;
            firstSource = source.name;
        }
        for (const Reader &reader : readers) {
            const std::string d = difference(trace(source, input, reader, options), want);
            if (!d.empty()) {
                return reader.name + " vs " + oracle.name + where + ": " + d;
            }
        }
    }
    return "";
}

} // namespace csvtest::differential
