/*
 * Compiled as strict C99 and as C++ (never linked): CSV.h must stand alone,
 * and every function must keep the exact type that hosts declare it with.
 */
#include <CSV.h>

#include <stddef.h>

/* The version macros are plain integers and a string literal. */
typedef char version_is_numeric[CSV_VERSION_MAJOR >= 0 && CSV_VERSION_MINOR >= 0 &&
                                        CSV_VERSION_PATCH >= 0 && sizeof(CSV_VERSION_STRING) > 5
                                    ? 1
                                    : -1];

/* Each public function, assigned to a pointer of its exact type: a changed
 * parameter or result type is a compile error (-Werror). */
typedef CsvParser *(*new_fn)(const char *, const char *, int);
typedef void (*destroy_fn)(CsvParser *);
/* Two members of the table below have this type, destroy_row and free_row, so a change here
   affects both. */
typedef void (*destroy_row_fn)(CsvRow *);
/* The const is part of the type: were it dropped from the function's parameter, hosts that pass a
   const row would no longer compile. */
typedef int (*num_fields_fn)(const CsvRow *);
typedef char **(*fields_fn)(const CsvRow *);
typedef const char *(*error_fn)(const CsvParser *);
typedef void (*set_error_fn)(CsvParser *, const char *);
typedef int (*delimiter_fn)(const char *);
typedef CsvRow *(*row_fn)(CsvParser *);
typedef char *(*replace_fn)(const char *, const char *, const char *);
typedef int (*field_count_fn)(int *, const char *, const char *);
typedef int (*parse_fn)(char *, const char *, const char *, int);
typedef int (*to_file_fn)(const char *, const char *, const char *, char *);
typedef int (*parse_to_buffer_fn)(char *, int, int *, const char *, const char *, int);
/* With a void pointer parameter, a host can pass a block of any object type without a cast, in C++
   as in C. */
typedef void (*free_fn)(void *);
typedef int (*set_options_fn)(CsvParser *, unsigned int);
typedef int (*position_fn)(const CsvParser *, CsvPosition *);
/* The `void` matters in C99, where empty parentheses leave the parameters unspecified and would
   let some changed signatures through. */
typedef const char *(*version_fn)(void);
/* The const result sets this apart from row_fn: a host cannot hand the view to a function that
   takes a plain CsvRow pointer, such as CsvParser_free_row, without a cast. */
typedef const CsvRow *(*row_view_fn)(CsvParser *);
typedef const size_t *(*view_lengths_fn)(CsvParser *);
/* The plain field_count_fn parameters come first, unchanged, followed by an unsigned int, a char
   pointer and an int. The buffer variant below extends its plain type in the same way. */
typedef int (*field_count_options_fn)(int *, const char *, const char *, unsigned int, char *, int);
typedef int (*parse_to_buffer_options_fn)(char *, int, int *, const char *, const char *, int,
                                          unsigned int, char *, int);
/* Here the unsigned int is fourth, ahead of both char pointers, whereas the plain to_file_fn has
   its one char pointer in that place. */
typedef int (*to_file_options_fn)(const char *, const char *, const char *, unsigned int, char *,
                                  char *, int);

/* One member per function checked. The initializer below fills them by position, so a new function
   needs a member here and its name at the same place there. */
struct api {
    new_fn new_parser, new_from_string;
    destroy_fn destroy;
    destroy_row_fn destroy_row;
    num_fields_fn num_fields;
    fields_fn fields;
    error_fn error;
    set_error_fn set_error;
    delimiter_fn delimiter_is_accepted;
    /* Members declared on one line take consecutive initializers: here CsvParser_getRow,
       CsvParser_getHeader and _CsvParser_getRow, in that order. */
    row_fn get_row, get_header, get_row_raw;
    replace_fn replace_text;
    field_count_fn field_count;
    parse_fn parse;
    /* These two share a type, so the compiler would accept them swapped; only the order of the
       names keeps them apart. */
    to_file_fn text_to_file, file_to_file;
    destroy_row_fn free_row;
    free_fn free_block;
    parse_to_buffer_fn parse_to_buffer;
    set_options_fn set_options;
    position_fn row_position, open_quote_position;
    version_fn version;
    row_view_fn get_row_view;
    view_lengths_fn get_row_view_lengths;
    field_count_options_fn field_count_with_options;
    parse_to_buffer_options_fn parse_to_buffer_with_options;
    to_file_options_fn text_to_file_with_options, file_to_file_with_options;
};

/* Declared extern first: in C++ a const object would otherwise be internal and
 * unused, which clang reports. */
extern const struct api csv_api;
/* Filled by position, as designated initializers are not part of C++ before C++20. A name out of
   place is a compile error where its type differs from the member's. */
const struct api csv_api = {
    CsvParser_new,
    CsvParser_new_from_string,
    CsvParser_destroy,
    CsvParser_destroy_row,
    CsvParser_getNumFields,
    CsvParser_getFields,
    CsvParser_getErrorMessage,
    _CsvParser_setErrorMessage,
    _CsvParser_delimiterIsAccepted,
    CsvParser_getRow,
    CsvParser_getHeader,
    _CsvParser_getRow,
    replace,
    CSVFieldCount,
    parseCSV,
    parseCSVToFile,
    parseCSVFileToFile,
    CsvParser_free_row,
    CsvParser_free,
    parseCSVToBuffer,
    CsvParser_setOptions,
    CsvParser_getRowPosition,
    CsvParser_getOpenQuotePosition,
    CsvParser_getVersion,
    CsvParser_getRowView,
    CsvParser_getRowViewLengths,
    CSVFieldCountWithOptions,
    parseCSVToBufferWithOptions,
    parseCSVToFileWithOptions,
    parseCSVFileToFileWithOptions,
};

/* The records' members, in the order and with the types hosts rely on. */
static void records(CsvParser *parser, CsvRow *row) {
    /* The reads check that the members exist under these names. Pointer members must also match in
       type, as unrelated object pointers do not convert, while integer members need only convert
       to the local's type. */
    char **fields = row->fields;
    int count = row->numFields;
    char *path = parser->sourcePath;
    char delimiter = parser->delimiter;
    int has_header = parser->hasHeader;
    char *message = parser->errorMessage;
    CsvRow *header = parser->headerRow;
    /* FILE is used without including stdio.h here, so CSV.h has to bring in its declaration
       itself. */
    FILE *stream = parser->inputFile;
    int from_string = parser->fromString;
    char *text = parser->sourceText;
    int position = parser->textPosition;

    (void)fields, (void)count, (void)path, (void)delimiter, (void)has_header, (void)message;
    (void)header, (void)stream, (void)from_string, (void)text, (void)position;
}

/* A check at compile time that works in C99: a false condition gives the array size -1, which is
   an error. Neighbours are compared in pairs, so the whole order follows, for example sourcePath
   before hasHeader by way of delimiter. Padding between members does not matter. */
typedef char members_in_order[(offsetof(CsvRow, fields) < offsetof(CsvRow, numFields) &&
                               offsetof(CsvParser, sourcePath) < offsetof(CsvParser, delimiter) &&
                               offsetof(CsvParser, delimiter) < offsetof(CsvParser, hasHeader) &&
                               offsetof(CsvParser, hasHeader) < offsetof(CsvParser, errorMessage) &&
                               offsetof(CsvParser, errorMessage) < offsetof(CsvParser, headerRow) &&
                               offsetof(CsvParser, headerRow) < offsetof(CsvParser, inputFile) &&
                               offsetof(CsvParser, inputFile) < offsetof(CsvParser, fromString) &&
                               offsetof(CsvParser, fromString) < offsetof(CsvParser, sourceText) &&
                               offsetof(CsvParser, sourceText) < offsetof(CsvParser, textPosition))
                                  ? 1
                                  : -1];

/* Declared extern first for the same reason as csv_api: a const pointer would be internal in C++. */
extern void (*const csv_records)(CsvParser *, CsvRow *);
/* This pointer is the one use of the static function `records`; without it a compiler may report
   the function as unused, which -Werror makes an error. */
void (*const csv_records)(CsvParser *, CsvRow *) = records;

/* The position record: three 64-bit counts, in this order. */
typedef char position_members[(sizeof(((CsvPosition *)0)->byte) == 8 &&
                               offsetof(CsvPosition, byte) < offsetof(CsvPosition, line) &&
                               offsetof(CsvPosition, line) < offsetof(CsvPosition, row))
                                  ? 1
                                  : -1];

/* The options are distinct bits of an unsigned int. */
typedef char
    option_bits[((CSV_SKIP_BOM | CSV_STRICT_QUOTES | CSV_STRICT_FIELD_COUNT) == 7u) ? 1 : -1];
