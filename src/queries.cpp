// CSVFieldCount and parseCSV: one look at the first row of a text.
#include "CSV.h"
#include "convenience.h"

#include <cstring>

using namespace csv_convenience;

namespace {

// Copies field number `column` of `row`, line feeds escaped, into `output`.
int copy_field(char *output, const CsvRow *row, int column) {
    if (CsvParser_getNumFields(row) < column) {
        return 2;
    }
    char *owned = nullptr;
    const char *field = escaped_field(CsvParser_getFields(row)[column - 1], &owned);
    if (field == nullptr) {
        return 3;
    }
    std::strcpy(output, field);
    std::free(owned);
    return 0;
}

// Reads the first row of `text` and hands it to `use`, whose status is the
// call's; no row gives 0 for an empty text and 3 otherwise.
template <class Use> int with_first_row(const char *text, const char *delimiter, Use use) {
    CsvParser *parser = CsvParser_new_from_string(text, delimiter_or_comma(delimiter), 0);
    if (parser == nullptr) {
        return 3;
    }
    CsvRow *row = CsvParser_getRow(parser);
    int status = 0;
    if (row != nullptr) {
        status = use(row);
        release_row(row);
    } else if (text[0] != '\0') {
        status = 3;
    }
    CsvParser_destroy(parser);
    return status;
}

} // namespace

extern "C" {

CSV_API int CSVFieldCount(int *count, const char *text, const char *delimiter) {
    if (count == nullptr) {
        return 1;
    }
    *count = 0;
    if (text == nullptr || delimiter == nullptr) {
        return 1;
    }
    return with_first_row(text, delimiter, [count](const CsvRow *row) {
        *count = CsvParser_getNumFields(row);
        return 0;
    });
}

CSV_API int parseCSV(char *output, const char *text, const char *delimiter, int column) {
    if (column <= 0) {
        return 1;
    }
    if (output == nullptr || text == nullptr || delimiter == nullptr) {
        return 1;
    }
    return with_first_row(text, delimiter,
                          [=](const CsvRow *row) { return copy_field(output, row, column); });
}

} // extern "C"
