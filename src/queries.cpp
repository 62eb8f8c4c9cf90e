// CSVFieldCount, parseCSV and parseCSVToBuffer: one look at the first row of a
// text; and the calls with options, which also say why they failed.
#include "CSV.h"
#include "convenience.h"

#include <climits>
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
// call's; no row gives 0 for an empty text and 3 otherwise, with the reason.
template <class Use>
int with_first_row(const char *text, const char *delimiter, unsigned int options,
                   const Reason &reason, Use use) {
    bool refused = false;
    CsvParser *parser = text_parser(text, delimiter, options, &refused);
    if (parser == nullptr) {
        reason.set(refused ? CSV_ERROR_OPTIONS : CSV_ERROR_OUT_OF_MEMORY);
        return refused ? 1 : 3;
    }
    CsvRow *row = CsvParser_getRow(parser);
    int status = 0;
    if (row != nullptr) {
        status = use(row);
        release_row(row);
    } else if (!empty_text(text, options)) {
        reason.set(no_row_reason(parser));
        status = 3;
    }
    CsvParser_destroy(parser);
    return status;
}

// The bytes the escaped form of `field` and its NUL take, which may exceed
// what an int can count.
size_t escaped_size(const char *field) {
    size_t size = 1;
    for (const char *p = field; *p != '\0'; ++p) {
        size += *p == '\n' ? sizeof kLineFeedEscape - 1 : 1;
    }
    return size;
}

// Writes the escaped form of `field` and its NUL; the caller has checked
// that it fits.
void write_escaped(char *output, const char *field) {
    for (const char *p = field; *p != '\0'; ++p) {
        if (*p == '\n') {
            std::memcpy(output, kLineFeedEscape, sizeof kLineFeedEscape - 1);
            output += sizeof kLineFeedEscape - 1;
        } else {
            *output++ = *p;
        }
    }
    *output = '\0';
}

// parseCSVToBuffer's copy: the size is known before a byte is written, so the
// escaped form is written straight into the host's buffer, or not at all.
int copy_field_bounded(char *output, int output_size, int *needed, const CsvRow *row, int column,
                       const Reason &reason) {
    if (CsvParser_getNumFields(row) < column) {
        reason.set(CSV_ERROR_NO_SUCH_COLUMN);
        return 2;
    }
    const char *field = CsvParser_getFields(row)[column - 1];
    const size_t size = escaped_size(field);
    if (size > static_cast<size_t>(INT_MAX)) {
        reason.set(CSV_ERROR_FIELD_TOO_LONG);
        return 3; // no int can tell the host how much room it needs
    }
    if (needed != nullptr) {
        *needed = static_cast<int>(size);
    }
    if (output == nullptr || size > static_cast<size_t>(output_size)) { // null: a size query
        reason.set(CSV_ERROR_OUTPUT_TOO_SMALL);
        return 4;
    }
    write_escaped(output, field);
    return 0;
}

int field_count(int *count, const char *text, const char *delimiter, unsigned int options,
                const Reason &reason) {
    reason.set("");
    if (count == nullptr) {
        reason.set(CSV_STATUS_NULL_ARGUMENT);
        return 1;
    }
    *count = 0;
    if (text == nullptr || delimiter == nullptr) {
        reason.set(CSV_STATUS_NULL_ARGUMENT);
        return 1;
    }
    return with_first_row(text, delimiter, options, reason, [count](const CsvRow *row) {
        *count = CsvParser_getNumFields(row);
        return 0;
    });
}

int field_to_buffer(char *output, int output_size, int *needed, const char *text,
                    const char *delimiter, int column, unsigned int options, const Reason &reason) {
    reason.set("");
    if (needed != nullptr) {
        *needed = 0;
    }
    if (column <= 0) {
        reason.set(CSV_ERROR_COLUMN);
        return 1;
    }
    // A null buffer is allowed only with size 0: a size query.
    if (output_size < 0 || (output == nullptr && output_size != 0)) {
        reason.set(CSV_ERROR_OUTPUT);
        return 1;
    }
    if (text == nullptr || delimiter == nullptr) {
        reason.set(CSV_STATUS_NULL_ARGUMENT);
        return 1;
    }
    return with_first_row(text, delimiter, options, reason, [=, &reason](const CsvRow *row) {
        return copy_field_bounded(output, output_size, needed, row, column, reason);
    });
}

} // namespace

extern "C" {

CSV_API int CSVFieldCount(int *count, const char *text, const char *delimiter) {
    return field_count(count, text, delimiter, 0, Reason());
}

CSV_API int parseCSV(char *output, const char *text, const char *delimiter, int column) {
    if (column <= 0) {
        return 1;
    }
    if (output == nullptr || text == nullptr || delimiter == nullptr) {
        return 1;
    }
    return with_first_row(text, delimiter, 0, Reason(),
                          [=](const CsvRow *row) { return copy_field(output, row, column); });
}

CSV_API int parseCSVToBuffer(char *output, int outputSize, int *needed, const char *text,
                             const char *delimiter, int column) {
    return field_to_buffer(output, outputSize, needed, text, delimiter, column, 0, Reason());
}

CSV_API int CSVFieldCountWithOptions(int *count, const char *text, const char *delimiter,
                                     unsigned int options, char *reason, int reasonSize) {
    return field_count(count, text, delimiter, options, Reason(reason, reasonSize));
}

CSV_API int parseCSVToBufferWithOptions(char *output, int outputSize, int *needed, const char *text,
                                        const char *delimiter, int column, unsigned int options,
                                        char *reason, int reasonSize) {
    return field_to_buffer(output, outputSize, needed, text, delimiter, column, options,
                           Reason(reason, reasonSize));
}

} // extern "C"
