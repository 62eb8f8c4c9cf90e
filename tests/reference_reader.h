// The row reader's rules followed literally, one byte per fgetc call: the
// oracle that the library's fast reader is tested, fuzzed and benchmarked
// against. It reads through a parser made by CsvParser_new or
// CsvParser_new_from_string and moves its position, stream and error text
// exactly as _CsvParser_getRow must.
#pragma once

#include "CSV.h"

#ifdef __cplusplus
extern "C" {
#endif

// One row, or NULL with the reason in the parser's error text.
CsvRow *reference_read_row(CsvParser *parser);

// reference_read_row with the header handling of CsvParser_getRow.
CsvRow *reference_get_row(CsvParser *parser);

// Releases a row completely: its fields, its record and its field array.
void reference_free_row(CsvRow *row);

#ifdef __cplusplus
}
#endif
