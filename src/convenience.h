// Helpers shared by the convenience entry points (queries.cpp and
// file_conversion.cpp). They use only the exported parser functions and
// replace, like any host of the library would.
#pragma once

#include "CSV.h"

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
