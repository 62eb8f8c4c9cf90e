// Helpers shared by the convenience entry points (queries.cpp and
// file_conversion.cpp). They use only the exported parser functions and
// replace, like any host of the library would.
#pragma once

#include "CSV.h"
#include "system_reason.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace csv_convenience {

// The five bytes that stand for a line feed inside a field: \\n\\ .
inline constexpr char kLineFeedEscape[] = "\\\\n\\\\";

// An empty delimiter string means a comma.
inline const char *delimiter_or_comma(const char *delimiter) {
    return delimiter[0] != '\0' ? delimiter : ",";
}

// The field as it is handed out: the field itself when it holds no line feed,
// else a fresh escaped copy, also stored in *owned for the caller to free.
// NULL when that copy cannot be made.
inline const char *escaped_field(const char *field, char **owned) {
    *owned = nullptr;
    if (std::strchr(field, '\n') == nullptr) {
        return field;
    }
    *owned = replace(field, "\n", kLineFeedEscape);
    return *owned;
}

// The caller's buffer for the reason of a failure (the calls with options):
// `size` bytes at `buffer`, or nowhere when `buffer` is null or `size` is 0 or
// less, as for the calls without options.
class Reason {
  public:
    Reason() = default;
    Reason(char *buffer, int size) : buffer_(size > 0 ? buffer : nullptr), size_(size) {}

    // Copies `text`, cut to what fits with its NUL; a cut never splits a UTF-8
    // sequence (at most three continuation bytes are given back).
    void set(const char *text) const {
        if (buffer_ == nullptr) {
            return;
        }
        size_t length = std::strlen(text);
        const size_t room = static_cast<size_t>(size_) - 1;
        if (length > room) {
            length = room;
            for (int back = 0; back < 3 && length > 0 &&
                               (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U;
                 ++back) {
                --length;
            }
        }
        std::memcpy(buffer_, text, length);
        buffer_[length] = '\0';
    }

    // True when nothing has been set (or there is nowhere to set it).
    bool empty() const { return buffer_ == nullptr || buffer_[0] == '\0'; }

    // `format` (two %s: the path, then the system's text of `error`).
    void set_system(const char *format, const char *path, int error) const {
        if (buffer_ == nullptr) {
            return;
        }
        bool owned = false;
        const char *text = csv::text_with_system_reason(format, path, error, &owned);
        set(text != nullptr ? text : CSV_ERROR_OUT_OF_MEMORY);
        if (owned) {
            std::free(const_cast<char *>(text));
        }
    }

  private:
    char *buffer_ = nullptr;
    int size_ = 0;
};

// The UTF-8 byte-order mark that CSV_SKIP_BOM drops.
inline constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// True when `text` holds no row to look for: empty, or only a byte-order mark
// that the options drop.
inline bool empty_text(const char *text, unsigned int options) {
    return text[0] == '\0' ||
           ((options & CSV_SKIP_BOM) != 0 && std::strcmp(text, kByteOrderMark) == 0);
}

// A parser over `text` with `options`; null when memory runs out. *refused is
// set when the options are not known (the parser is then released).
inline CsvParser *text_parser(const char *text, const char *delimiter, unsigned int options,
                              bool *refused) {
    *refused = false;
    CsvParser *parser = CsvParser_new_from_string(text, delimiter_or_comma(delimiter), 0);
    if (parser != nullptr && CsvParser_setOptions(parser, options) != 0) {
        CsvParser_destroy(parser);
        *refused = true;
        return nullptr;
    }
    return parser;
}

// The reason of a read that gave no row: the parser's text, except that the
// end of a text that is not empty says that it has no row.
inline const char *no_row_reason(const CsvParser *parser) {
    const char *error = CsvParser_getErrorMessage(parser);
    if (error == nullptr || std::strcmp(error, CSV_ERROR_REACHED_EOF) == 0) {
        return CSV_ERROR_NO_ROW;
    }
    return error;
}

// Releases a row completely: its fields and record, then its field array.
inline void release_row(CsvRow *row) {
    if (row == nullptr) {
        return;
    }
    char **fields = CsvParser_getFields(row);
    CsvParser_destroy_row(row);
    std::free(fields);
}

} // namespace csv_convenience
