// Helpers shared by the convenience entry points (queries.cpp and
// file_conversion.cpp). They use only the exported parser functions, like
// any host of the library would.
#pragma once

#include "CSV.h"
#include "system_reason.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace csv_convenience {

// An empty delimiter string means a comma.
inline const char *delimiter_or_comma(const char *delimiter) {
    return delimiter[0] != '\0' ? delimiter : ",";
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

// The first row of a text, read through the row view of a string-mode
// parser made over no more of the text than that row needs: a call that looks
// at one row of a 100 MB text copies and scans a few KiB of it, not all of
// it. The parser is made over a prefix of the text, and over a longer one
// (four times longer each time, then the whole text) for as long as the row
// might go on past its end.
class FirstRow {
  public:
    FirstRow(const char *text, const char *delimiter, unsigned int options);
    ~FirstRow() { CsvParser_destroy(parser_); }
    FirstRow(const FirstRow &) = delete;
    FirstRow &operator=(const FirstRow &) = delete;

    // The options are not known: nothing was read.
    bool refused() const { return refused_; }
    // Memory ran out before the row could be looked for.
    bool out_of_memory() const { return parser_ == nullptr && !refused_; }
    // The row (the parser's view), or null when there is none.
    const CsvRow *row() const { return row_; }
    // The length of each of the row's fields, or null when memory for them
    // ran out (strlen of each field gives the same).
    const size_t *lengths() const { return CsvParser_getRowViewLengths(parser_); }
    // Why a parser that was made gave no row: its text, except that the end
    // of a text that is not empty says that it has no row.
    const char *no_row_reason() const;

  private:
    // A prefix of this many bytes first; one of more than kLastPrefix is the
    // whole text.
    static constexpr size_t kFirstPrefix = 4096;
    static constexpr size_t kLastPrefix = size_t{1} << 20;
    static constexpr size_t kPrefixGrowth = 4;

    void read(const char *text, const char *delimiter, unsigned int options);
    bool row_ends_within(const char *text, size_t size) const;

    CsvParser *parser_ = nullptr;
    const CsvRow *row_ = nullptr;
    bool refused_ = false;
};

inline FirstRow::FirstRow(const char *text, const char *delimiter, unsigned int options) {
    for (size_t size = kFirstPrefix;; size *= kPrefixGrowth) {
        if (size > kLastPrefix || strnlen(text, size) < size) {
            read(text, delimiter, options);
            return;
        }
        char *prefix = static_cast<char *>(std::malloc(size + 1));
        if (prefix == nullptr) {
            return;
        }
        std::memcpy(prefix, text, size);
        prefix[size] = '\0';
        read(prefix, delimiter, options);
        std::free(prefix);
        if (parser_ == nullptr || row_ends_within(text, size)) {
            return;
        }
        CsvParser_destroy(parser_);
        parser_ = nullptr;
        row_ = nullptr;
    }
}

// A parser over `text` with `options`, and its first row; no parser when
// memory runs out or the options are refused.
inline void FirstRow::read(const char *text, const char *delimiter, unsigned int options) {
    parser_ = CsvParser_new_from_string(text, delimiter_or_comma(delimiter), 0);
    if (parser_ != nullptr && CsvParser_setOptions(parser_, options) != 0) {
        CsvParser_destroy(parser_);
        parser_ = nullptr;
        refused_ = true;
    }
    if (parser_ != nullptr) {
        row_ = CsvParser_getRowView(parser_);
    }
}

// Whether what the parser read from the first `size` bytes of `text` is what
// it reads from the whole text: the row ended at a line feed outside quotes,
// or the read failed for a reason that the bytes after it cannot change.
inline bool FirstRow::row_ends_within(const char *text, size_t size) const {
    if (row_ == nullptr) {
        // No row (carriage returns, a lone quote) or a quote left open may
        // be the prefix's doing; memory, the delimiter, are not.
        const char *error = CsvParser_getErrorMessage(parser_);
        return error != nullptr && std::strcmp(error, CSV_ERROR_REACHED_EOF) != 0 &&
               std::strncmp(error, CSV_ERROR_UNTERMINATED_QUOTE_PREFIX,
                            sizeof CSV_ERROR_UNTERMINATED_QUOTE_PREFIX - 1) != 0;
    }
    CsvPosition quote;
    if (CsvParser_getOpenQuotePosition(parser_, &quote) != 0) {
        return false; // the prefix ended inside quotes
    }
    // The row ended before the prefix did, or at its last byte, a line feed;
    // otherwise it ended with the prefix.
    return static_cast<size_t>(parser_->textPosition) < size || text[size - 1] == '\n';
}

inline const char *FirstRow::no_row_reason() const {
    const char *error = CsvParser_getErrorMessage(parser_);
    if (error == nullptr || std::strcmp(error, CSV_ERROR_REACHED_EOF) == 0) {
        return CSV_ERROR_NO_ROW;
    }
    return error;
}

} // namespace csv_convenience
