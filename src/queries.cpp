// CSVFieldCount, parseCSV and parseCSVToBuffer: one look at the first row of a
// text; and the calls with options, which also say why they failed.
#include "CSV.h"
#include "convenience.h"
#include "field_lines.h"

#include <climits>
#include <cstring>

using namespace csv_convenience;

namespace {

// The length of field `i` of the row: from the view's lengths when there
// are any.
size_t field_length(const FirstRow &first, int i) {
    const size_t *lengths = first.lengths();
    return lengths != nullptr ? lengths[i] : std::strlen(first.row()->fields[i]);
}

// Copies field number `column` of the first row, line feeds escaped, into
// `output`.
int copy_field(char *output, const FirstRow &first, int column) {
    if (first.row()->numFields < column) {
        return 2;
    }
    const char *field = first.row()->fields[column - 1];
    *write_escaped(output, field, field_length(first, column - 1)) = '\0';
    return 0;
}

// Reads the first row of `text` and hands it to `use`, whose status is the
// call's; no row gives 0 for an empty text and 3 otherwise, with the reason.
template <class Use>
int with_first_row(const char *text, const char *delimiter, unsigned int options,
                   const Reason &reason, Use use) {
    const FirstRow first(text, delimiter, options);
    if (first.refused()) {
        reason.set(CSV_ERROR_OPTIONS);
        return 1;
    }
    if (first.out_of_memory()) {
        reason.set(CSV_ERROR_OUT_OF_MEMORY);
        return 3;
    }
    if (first.row() != nullptr) {
        return use(first);
    }
    if (!empty_text(text, options)) {
        reason.set(first.no_row_reason());
        return 3;
    }
    return 0;
}

// parseCSVToBuffer's copy: the size is known before a byte is written, so the
// escaped form is written straight into the host's buffer, or not at all.
int copy_field_bounded(char *output, int output_size, int *needed, const FirstRow &first,
                       int column, const Reason &reason) {
    if (first.row()->numFields < column) {
        reason.set(CSV_ERROR_NO_SUCH_COLUMN);
        return 2;
    }
    const char *field = first.row()->fields[column - 1];
    const size_t length = field_length(first, column - 1);
    const size_t escaped = escaped_length(field, length);
    if (escaped >= static_cast<size_t>(INT_MAX)) {
        reason.set(CSV_ERROR_FIELD_TOO_LONG);
        return 3; // no int can tell the host how much room it and its NUL need
    }
    const size_t size = escaped + 1;
    if (needed != nullptr) {
        *needed = static_cast<int>(size);
    }
    if (output == nullptr || size > static_cast<size_t>(output_size)) { // null: a size query
        reason.set(CSV_ERROR_OUTPUT_TOO_SMALL);
        return 4;
    }
    *write_escaped(output, field, length) = '\0';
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
    return with_first_row(text, delimiter, options, reason, [count](const FirstRow &first) {
        *count = first.row()->numFields;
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
    return with_first_row(text, delimiter, options, reason, [=, &reason](const FirstRow &first) {
        return copy_field_bounded(output, output_size, needed, first, column, reason);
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
                          [=](const FirstRow &first) { return copy_field(output, first, column); });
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
