// The row reader's rules followed literally, one byte per fgetc call: the
// oracle that the library's fast reader is tested, fuzzed and benchmarked
// against. It reads through a parser made by CsvParser_new or
// CsvParser_new_from_string and moves its position, stream and error text
// exactly as _CsvParser_getRow must.
//
// It also follows the same rules for the extensions: the options of
// CsvParser_setOptions and the positions of CsvParser_getRowPosition and
// CsvParser_getOpenQuotePosition, which it keeps beside the parser. A parser
// read by it is destroyed with reference_destroy, which forgets them.
#pragma once

#include "CSV.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// One row, or NULL with the reason in the parser's error text.
CsvRow *reference_read_row(CsvParser *parser);

// reference_read_row with the header handling of CsvParser_getRow.
CsvRow *reference_get_row(CsvParser *parser);

// Releases a row completely: its fields, its record and its field array.
void reference_free_row(CsvRow *row);

// CsvParser_setOptions, CsvParser_getRowPosition and
// CsvParser_getOpenQuotePosition for a parser read by the reference.
int reference_set_options(CsvParser *parser, unsigned int options);
int reference_row_position(const CsvParser *parser, CsvPosition *position);
int reference_open_quote_position(const CsvParser *parser, CsvPosition *position);

// Forgets what the reference keeps for `parser`, then CsvParser_destroy.
void reference_destroy(CsvParser *parser);

// How many parsers the reference keeps something for: parsers it has read
// or set options on and that reference_destroy has not released yet. What it
// keeps is found by the parser's address, so a parser released another way
// would hand its positions and options to the next parser made there.
size_t reference_parsers_kept(void);

#ifdef __cplusplus
}
#endif
