/*
 * CSV.h - read CSV text row by row, from a file or from memory.
 *
 * Ownership, in one place:
 *   - Every string and row the library hands out is a fresh block from malloc.
 *   - A row returned by CsvParser_getRow belongs to the caller. Release it in
 *     this order: take the field array, release the row, then free the array:
 *
 *         char **fields = CsvParser_getFields(row);
 *         CsvParser_destroy_row(row);   (frees each field and the record)
 *         free(fields);                 (the array is the caller's)
 *
 *     or, in one call: CsvParser_free_row(row);
 *   - The header row (CsvParser_getHeader) stays the parser's: never release it.
 *   - The error text (CsvParser_getErrorMessage) stays the parser's; it is valid
 *     until the parser's next failure or its destruction.
 *   - Strings returned by replace belong to the caller (free).
 *   - Hosts that cannot reach this library's free (another C runtime, .NET,
 *     scripting hosts) release blocks with CsvParser_free instead.
 *   - Arguments are copied, never kept; the library never frees what you pass.
 *
 * Threads: the library keeps no global state and takes no locks. A parser and
 * its rows are used by one thread at a time; different parsers may be used by
 * different threads at once.
 *
 * Bytes: every byte other than the delimiter, '"', CR, LF and NUL is data.
 * Carriage returns are dropped everywhere; a NUL byte ends a field (file mode)
 * or the text (string mode).
 */
#ifndef CSV_H
#define CSV_H

#include <stdio.h>

/* CSV_API marks the exported functions. The library's own build defines
 * CSV_BUILDING_LIBRARY and compiles with hidden visibility, so that only these
 * are exported; for a host the macro is empty. */
#if defined(CSV_BUILDING_LIBRARY)
#if defined(_WIN32)
#define CSV_API __declspec(dllexport)
#elif defined(__GNUC__)
#define CSV_API __attribute__((visibility("default")))
#else
#define CSV_API
#endif
#else
#define CSV_API
#endif

/* ===================================================== Error and status texts */

/* The parser's error texts (CsvParser_getErrorMessage) and the conversions'
 * status texts (the statusMessage of parseCSVToFile and parseCSVFileToFile).
 * Compare with strcmp, or with strncmp and the _PREFIX for the texts that go
 * on with a path and the system's reason. */

/* The input has no more rows; every later read says so too. */
#define CSV_ERROR_REACHED_EOF "Reached EOF"
/* A row or the error text itself could not be allocated. */
#define CSV_ERROR_OUT_OF_MEMORY "Out of memory"
/* A row would have more fields than an int can count. */
#define CSV_ERROR_TOO_MANY_FIELDS "Row has too many fields"
/* File mode: the parser was created with a NULL path. */
#define CSV_ERROR_NULL_PATH "Supplied CSV file path is NULL"
/* String mode: the parser was created with a NULL text. */
#define CSV_ERROR_NULL_TEXT "Supplied CSV string is NULL"
/* The delimiter given at creation was rejected (NUL, LF, CR or '"'). */
#define CSV_ERROR_DELIMITER "Supplied delimiter is not supported"
/* String mode: the text is longer than INT_MAX bytes. */
#define CSV_ERROR_TEXT_TOO_LONG "Supplied CSV string is too long"
/* CsvParser_getHeader on a parser created without a header. */
#define CSV_ERROR_NO_HEADER                                                                        \
    "Cannot supply header, as current CsvParser object does not support header"
/* File mode: the file could not be opened (or is a directory); then the path
 * and the system's reason. */
#define CSV_ERROR_OPENING_PREFIX "Error opening CSV file for reading:"
#define CSV_ERROR_OPENING_FORMAT CSV_ERROR_OPENING_PREFIX " %s : %s"
/* File mode: reading the opened file failed; then the path and the reason. A
 * file that can seek is put back where the row began, so the next read tries
 * that row again; on a stream that cannot seek every later read fails so. */
#define CSV_ERROR_READING_PREFIX "Error reading CSV file:"
#define CSV_ERROR_READING_FORMAT CSV_ERROR_READING_PREFIX " %s : %s"
/* CSV_STRICT_QUOTES: the input ended inside a quoted section; then the line
 * and the byte offset (long long) of the quote that opened it. */
#define CSV_ERROR_UNTERMINATED_QUOTE_PREFIX "Unterminated quoted field starting at line"
#define CSV_ERROR_UNTERMINATED_QUOTE_FORMAT CSV_ERROR_UNTERMINATED_QUOTE_PREFIX " %lld, byte %lld"
/* CSV_STRICT_FIELD_COUNT: the row's number (long long), its field count and
 * the first row's (int), and the line where the row began (long long). */
#define CSV_ERROR_FIELD_COUNT_FORMAT "Row %lld has %d fields, expected %d (line %lld)"

/* The reasons of the convenience calls with options (the `reason` of
 * CSVFieldCountWithOptions, parseCSVToBufferWithOptions,
 * parseCSVToFileWithOptions and parseCSVFileToFileWithOptions). A failure of
 * the parser gives the parser's own text (above); these are the others. */
/* Status 1: an option bit that CsvParser_setOptions does not know. */
#define CSV_ERROR_OPTIONS "Supplied options are not supported"
/* Status 1: a column of 0 or less. */
#define CSV_ERROR_COLUMN "Supplied column is less than 1"
/* Status 1: a negative output size, or a NULL output with a size above 0. */
#define CSV_ERROR_OUTPUT "Supplied output buffer is not valid"
/* Status 2: the first row has fewer fields than the column asked for. */
#define CSV_ERROR_NO_SUCH_COLUMN "Supplied column is past the first row"
/* Status 3: a text that is not empty gives no row (only carriage returns, a
 * lone quote). */
#define CSV_ERROR_NO_ROW "Supplied CSV string has no row"
/* Status 3: the escaped field needs more than INT_MAX bytes. */
#define CSV_ERROR_FIELD_TOO_LONG "Field is too long for an int size"
/* Status 4: the escaped field and its NUL do not fit the output buffer. */
#define CSV_ERROR_OUTPUT_TOO_SMALL "Supplied output buffer is too small"
/* Status 1: the output file could not be opened; then its path and the
 * system's reason. */
#define CSV_ERROR_OPENING_OUTPUT_PREFIX "Error opening output file for writing:"
#define CSV_ERROR_OPENING_OUTPUT_FORMAT CSV_ERROR_OPENING_OUTPUT_PREFIX " %s : %s"
/* Status 1: a write to the output file, or its closing, failed; then its path
 * and the system's reason. */
#define CSV_ERROR_WRITING_OUTPUT_PREFIX "Error writing output file:"
#define CSV_ERROR_WRITING_OUTPUT_FORMAT CSV_ERROR_WRITING_OUTPUT_PREFIX " %s : %s"

/* Status texts; each fits a 27-byte statusMessage with its NUL. */
/* Status 0: every row was written. */
#define CSV_STATUS_SUCCESS "Success!"
/* Status 1: the output path, the text or input path, or the delimiter is NULL. */
#define CSV_STATUS_NULL_ARGUMENT "Null Argument"
/* Status 1: parseCSVToFile with an empty output path. */
#define CSV_STATUS_BLANK_FILE_NAME "Blank File Name"
/* Status 1: parseCSVFileToFile with an empty output path. */
#define CSV_STATUS_BLANK_OUTPUT_FILE_NAME "Blank Output File Name"
/* Status 1: parseCSVFileToFile with an empty input path. */
#define CSV_STATUS_BLANK_INPUT_FILE_NAME "Blank Input File Name"
/* Status 1: the output file could not be opened for writing. */
#define CSV_STATUS_FAILED_TO_OPEN_OUTPUT "Failed to open Output File"
/* Status 1: the input file could not be opened (CSV_ERROR_OPENING_PREFIX). */
#define CSV_STATUS_FAILED_TO_OPEN_INPUT "Failed to open Input File"
/* Status 3: reading the input failed (CSV_ERROR_READING_PREFIX). */
#define CSV_STATUS_FAILED_TO_READ_INPUT "Failed to read Input File"
/* Status 1: both paths name one file, which is left alone. */
#define CSV_STATUS_INPUT_IS_OUTPUT "Input File is Output File"
/* Status 1: a write to the output file, or its closing, failed. */
#define CSV_STATUS_ERROR_WRITING_OUTPUT "Error writing Output File"
/* Status 3: a non-empty text gave no row, or a read failed otherwise (out of
 * memory, a row with too many fields). */
#define CSV_STATUS_PARSE_ERROR "Parse Error"
/* Status 3: a field's line feeds could not be escaped. No call gives it any
 * more (the escaping allocates nothing); kept for hosts that compare with it. */
#define CSV_STATUS_ESCAPING_ERROR "Error during line escaping"
/* Status 1 (parseCSVToFileWithOptions, parseCSVFileToFileWithOptions): an
 * option bit that CsvParser_setOptions does not know. */
#define CSV_STATUS_UNSUPPORTED_OPTIONS "Unsupported Options"

#ifdef __cplusplus
extern "C" {
#endif

/* ===================================================================== Types */

/* One row: `numFields` NUL-terminated field strings in `fields`. The array has
 * room for a multiple of 64 entries; entries 0 .. numFields - 1 are valid. */
typedef struct CsvRow {
    char **fields;
    int numFields;
} CsvRow;

/* One input source. Created by CsvParser_new or CsvParser_new_from_string,
 * released only by CsvParser_destroy. The members are readable; treat them as
 * the library's. */
typedef struct CsvParser {
    char *sourcePath;   /* copy of the path (file mode), or NULL */
    char delimiter;     /* field delimiter; 0 when the one given was rejected */
    int hasHeader;      /* nonzero: the first row is a header row */
    char *errorMessage; /* text of the most recent failure, or NULL */
    CsvRow *headerRow;  /* the header row once read, or NULL */
    FILE *inputFile;    /* file mode: opened at the first read, else NULL */
    int fromString;     /* 1 in string mode, 0 in file mode */
    char *sourceText;   /* copy of the text (string mode), or NULL */
    int textPosition;   /* string mode: index of the next byte to read */
} CsvParser;

/* ==================================================================== Parser */

/* A parser over the file at `path` (copied). Nothing is opened or checked
 * here: a NULL path, a rejected delimiter or a missing file is reported by the
 * first read. `delimiter`: its first byte is the delimiter; NULL means ','.
 * NUL, LF, CR and '"' are rejected. Returns NULL only when memory runs out. */
CSV_API CsvParser *CsvParser_new(const char *path, const char *delimiter, int hasHeader);

/* A parser over a private copy of `text`, read from memory. As CsvParser_new
 * otherwise; a NULL text is reported by the first read. A text longer than
 * INT_MAX bytes is refused by the first read ("Supplied CSV string is too
 * long"). Returns NULL only when memory runs out. */
CSV_API CsvParser *CsvParser_new_from_string(const char *text, const char *delimiter,
                                             int hasHeader);

/* Releases the parser and everything it owns: its copies, its error text, its
 * header row and its stream. Rows the caller holds stay valid. NULL is
 * ignored. */
CSV_API void CsvParser_destroy(CsvParser *parser);

/* Releases each field string of `row` and the row record, but not the field
 * array: take it with CsvParser_getFields first and free it afterwards.
 * NULL is ignored. */
CSV_API void CsvParser_destroy_row(CsvRow *row);

/* Releases `row` completely: its field strings, its field array and the
 * record; the one call a host needs per row. Only for rows the caller owns
 * (from CsvParser_getRow or _CsvParser_getRow): never the header row, which
 * the parser releases. NULL is ignored. */
CSV_API void CsvParser_free_row(CsvRow *row);

/* Releases a block that the library handed to the caller (a field array taken
 * with CsvParser_getFields, a string from replace) with the library's own
 * allocator, for hosts whose free belongs to another C runtime or is out of
 * reach. NULL is ignored. Never for the parser, a row record or the header. */
CSV_API void CsvParser_free(void *block);

/* The number of fields of `row`; 0 for NULL. */
CSV_API int CsvParser_getNumFields(const CsvRow *row);

/* The field array of `row` itself, not a copy; NULL for NULL. */
CSV_API char **CsvParser_getFields(const CsvRow *row);

/* The text of the parser's most recent failure, or NULL if it never failed
 * (or the parser is NULL). A later success leaves the text in place. */
CSV_API const char *CsvParser_getErrorMessage(const CsvParser *parser);

/* Replaces the parser's error text with a copy of `text` (NULL clears it).
 * If the copy cannot be made, the text becomes "Out of memory". */
CSV_API void _CsvParser_setErrorMessage(CsvParser *parser, const char *text);

/* 1 if the first byte of `delimiter` may be a delimiter, else 0 (NUL, LF, CR,
 * '"', or a NULL string). Later bytes are never looked at. */
CSV_API int _CsvParser_delimiterIsAccepted(const char *delimiter);

/* ====================================================================== Rows */

/* The next data row, which the caller releases (see the top of this file);
 * NULL when there is none, with the reason in the error text: "Reached EOF"
 * at the end of the input, on this and every later call. With a header, the
 * first call reads the header row first and keeps it; when that read fails,
 * the call returns NULL and a later call tries the header again. On "Out of
 * memory" the input is left where the row began, so a later call reads it
 * again. NULL for a NULL parser. */
CSV_API CsvRow *CsvParser_getRow(CsvParser *parser);

/* The header row, read now if not read yet; it stays the parser's. NULL with
 * "Cannot supply header, as current CsvParser object does not support header"
 * when the parser has no header, or NULL when it cannot be read (a later call
 * tries again). */
CSV_API CsvRow *CsvParser_getHeader(CsvParser *parser);

/* Reads one row without any header logic. As CsvParser_getRow otherwise. */
CSV_API CsvRow *_CsvParser_getRow(CsvParser *parser);

/* ================================================================== Row view */

/* The next data row, like CsvParser_getRow, but the row stays the parser's: it
 * is valid until the next read on this parser (CsvParser_getRow,
 * _CsvParser_getRow, CsvParser_getRowView, or the header read of
 * CsvParser_getHeader) or until CsvParser_destroy, whichever comes first.
 * Never release it, its field array or its fields; copy what must outlive it.
 *
 *     const CsvRow *row;
 *     while ((row = CsvParser_getRowView(parser)) != NULL)
 *         use(CsvParser_getFields(row), CsvParser_getNumFields(row));
 *
 * The rows, the header handling (the header is read first, as an owned row
 * that CsvParser_getHeader returns) and the error texts are those of
 * CsvParser_getRow; the fields are NUL-terminated. Returns NULL with the reason
 * in the error text: "Reached EOF" at the end of the input; "Out of memory"
 * with the input left where the row began, so that a later call reads it
 * again. NULL for a NULL parser. Once the parser's buffers have grown to the
 * rows' size, a read allocates nothing, with one exception that bounds the
 * memory a parser keeps: the read after a row of more than 1 MiB of field
 * text (its NULs included) or more than 65 536 fields cuts the buffers back
 * to 64 KiB and 1 024 fields, so that huge rows alternating with small ones
 * cost a few allocations each.
 *
 * Threads: as every call on a parser, one thread at a time; the row belongs to
 * the thread that reads the parser. */
CSV_API const CsvRow *CsvParser_getRowView(CsvParser *parser);

/* The length of each field of the row that CsvParser_getRowView last returned,
 * in bytes, as strlen would give it: lengths[i] for field i, numFields of
 * them, so that a host need not measure each field. The array is the parser's
 * and lives as long as that row (until the next read on this parser or
 * CsvParser_destroy); never release it.
 *
 *     const CsvRow *row = CsvParser_getRowView(parser);
 *     const size_t *lengths = CsvParser_getRowViewLengths(parser);
 *
 * NULL for a NULL parser, when the last read was not a CsvParser_getRowView
 * that returned a row, or when memory for the array runs out (the row stays
 * valid; a later call may succeed). */
CSV_API const size_t *CsvParser_getRowViewLengths(CsvParser *parser);

/* ===================================================== Positions and options */

/* Where something lies in the input. `byte` counts every byte from the start
 * of the input (the start of the file, or of the stream where the parser
 * began reading it, or of the text), carriage returns and a byte-order mark
 * included, from 0. `line` is 1 plus the number of line feeds before that
 * byte, line feeds inside quoted fields included; a carriage return alone
 * ends no line. `row` counts every row the parser has read, from 1: the header
 * row, and the rows refused by a strict option, included. */
typedef struct CsvPosition {
    long long byte;
    long long line;
    long long row;
} CsvPosition;

/* Where the row that the parser's last read returned, or failed on, began:
 * its first byte (the byte after the previous row's end, or after a skipped
 * byte-order mark). After "Reached EOF" it is the end of the input, with `row`
 * one past the last row. After "Out of memory", or a read error where the
 * stream can seek, the row is read again from where it began and gets the
 * same position. Fills *position and returns 1; returns 0 and leaves
 * *position alone while no read has reached the input yet (none made, or all
 * refused before the input was opened), or for a NULL argument. The row view
 * (CsvParser_getRowView) reads the same rows, at the same positions. Lines
 * may be counted only when a line is first asked for, and the count is kept
 * in the parser: like every call on a parser, one thread at a time. */
CSV_API int CsvParser_getRowPosition(const CsvParser *parser, CsvPosition *position);

/* 1 when the parser's last read met the end of the input inside a quoted
 * section, with *position set to the quote that opened that section: the
 * field's opening quote, or the second quote of the doubled quote that
 * reopened it ("ab""c" opens at the second quote); its `row` is the row's.
 * This holds whether the read returned the row (no option), failed
 * (CSV_STRICT_QUOTES) or returned "Reached EOF" (a lone quote). 0 otherwise,
 * or for a NULL argument, and *position is left alone. */
CSV_API int CsvParser_getOpenQuotePosition(const CsvParser *parser, CsvPosition *position);

/* Options for CsvParser_setOptions. Without them every rule is as above. */
/* A UTF-8 byte-order mark (EF BB BF) at the very start of the input is
 * dropped: it is not part of the first field; byte offsets still count it. */
#define CSV_SKIP_BOM 0x1u
/* A read that meets the end of the input inside a quoted section fails with
 * NULL and the text CSV_ERROR_UNTERMINATED_QUOTE_FORMAT, instead of handing
 * out what the field holds. The rest of the input is consumed: the next read
 * gives CSV_ERROR_REACHED_EOF. */
#define CSV_STRICT_QUOTES 0x2u
/* The first row read (the header, where there is one) sets the field count; a
 * later row with another count fails with NULL and the text
 * CSV_ERROR_FIELD_COUNT_FORMAT. That row is consumed: the next read goes on
 * with the row after it. */
#define CSV_STRICT_FIELD_COUNT 0x4u

/* Sets the options (a combination of the CSV_ flags above) of a parser before
 * its first read. Returns 0 when set; 1, changing nothing, for a NULL parser,
 * an unknown bit, or a parser whose reading has begun (CsvParser_getRowPosition
 * would return 1): options never change in the middle of an input. */
CSV_API int CsvParser_setOptions(CsvParser *parser, unsigned int options);

/* ============================================================ Text utilities */

/* A new string (the caller frees it) in which every occurrence of `pattern` in
 * `text` is replaced by `replacement`, matching leftmost first and never
 * overlapping. An empty pattern matches nothing. NULL when memory runs out or
 * an argument is NULL. */
CSV_API char *replace(const char *text, const char *pattern, const char *replacement);

/* =============================================================== Convenience */

/* Status codes of the functions below:
 *   0 success
 *   1 a rejected argument, or a file that cannot be opened or written
 *   2 the requested column lies beyond the first row
 *   3 a non-empty text that yields no row, a failed read, or failed escaping
 *   4 the field does not fit the buffer (parseCSVToBuffer only)
 * A line feed inside a field is written as the five bytes \\n\\ (backslash,
 * backslash, 'n', backslash, backslash). An empty delimiter string means ','. */

/* Stores the number of fields of the first row of `text` in *count (0 for an
 * empty text). */
CSV_API int CSVFieldCount(int *count, const char *text, const char *delimiter);

/* Copies field number `column` (from 1) of the first row of `text`, line feeds
 * escaped, into `output`, which must have room for it and its NUL. `output` is
 * only written on status 0 with a row. */
CSV_API int parseCSV(char *output, const char *text, const char *delimiter, int column);

/* parseCSV for a buffer of known size: `output` holds `outputSize` bytes, and
 * no more than that is ever written. *needed receives the bytes the escaped
 * field and its NUL take (0 when no field is copied: no row, an empty text,
 * statuses 1 to 3). When they do not fit, the status is 4 and `output` is
 * untouched, so the host can grow its buffer to *needed and call again.
 *   - The sizes are 32-bit signed ints, which every host can declare: VBA
 *     Long, LabVIEW I32, ctypes c_int, C# int.
 *   - `needed` may be NULL when the host does not want the size.
 *   - `output` NULL with `outputSize` 0 is a size query: status 4 (or 0 for an
 *     empty text, 2 or 3 as below) with *needed filled, nothing written.
 *   - A negative `outputSize`, or `output` NULL with a size above 0: status 1.
 *   - A field whose escaped form needs more than INT_MAX bytes: status 3.
 * Otherwise the statuses are parseCSV's, in the same order of checks. */
CSV_API int parseCSVToBuffer(char *output, int outputSize, int *needed, const char *text,
                             const char *delimiter, int column);

/* Writes the fields of the first row of `text` to the file `outputPath`, one
 * per line. `statusMessage` (at least 27 bytes) receives the status text. */
CSV_API int parseCSVToFile(const char *outputPath, const char *text, const char *delimiter,
                           char *statusMessage);

/* Writes every row of the CSV file `inputPath` to `outputPath`, one field per
 * line, each row followed by the line "$%&*!". `statusMessage` (at least 27
 * bytes) receives the status text. The input is checked before the output is
 * opened: the same file for both is refused. */
CSV_API int parseCSVFileToFile(const char *outputPath, const char *inputPath, const char *delimiter,
                               char *statusMessage);

/* ============================================== Convenience, with options */

/* The convenience calls above with the options of CsvParser_setOptions (0 for
 * none: then each gives what its call above gives) and the reason of a
 * failure in a buffer of the caller's size. The status codes are those above.
 *
 * `reason` (`reasonSize` bytes) receives the empty string on status 0 and
 * otherwise the most precise text there is: the parser's error text (a
 * strict option's text with its line and byte, "Error opening CSV file for
 * reading: PATH : the system's reason", "Supplied delimiter is not
 * supported", "Out of memory"), the output file's path and the system's
 * reason (CSV_ERROR_OPENING_OUTPUT_FORMAT, CSV_ERROR_WRITING_OUTPUT_FORMAT),
 * one of the CSV_ERROR_ texts above, or else the status text. A reason
 * longer than reasonSize - 1 bytes is cut there (never inside a UTF-8
 * sequence) and NUL-terminated; 512 bytes hold every reason but those of the
 * longest paths. With `reason` NULL or `reasonSize` 0 or less nothing is
 * written there. An unknown option bit gives status 1 (CSV_ERROR_OPTIONS).
 *
 * CSV_SKIP_BOM drops a UTF-8 byte-order mark at the start of the text or
 * file, which is otherwise part of the first field; a text that is only a
 * mark then counts as empty. CSV_STRICT_QUOTES turns an unterminated quoted
 * field into status 3, and CSV_STRICT_FIELD_COUNT (in a file conversion, the
 * only call that reads more than one row) a row whose field count differs
 * from the first row's: the conversion stops there, after the rows before it,
 * with status 3 ("Parse Error"). */

/* CSVFieldCount with options and a reason. */
CSV_API int CSVFieldCountWithOptions(int *count, const char *text, const char *delimiter,
                                     unsigned int options, char *reason, int reasonSize);

/* parseCSVToBuffer (the bounded form of parseCSV) with options and a reason. */
CSV_API int parseCSVToBufferWithOptions(char *output, int outputSize, int *needed, const char *text,
                                        const char *delimiter, int column, unsigned int options,
                                        char *reason, int reasonSize);

/* parseCSVToFile with options and a reason; `statusMessage` (at least 27
 * bytes) receives the status text as there, CSV_STATUS_UNSUPPORTED_OPTIONS
 * for an unknown option. The options are checked before the output is
 * opened. */
CSV_API int parseCSVToFileWithOptions(const char *outputPath, const char *text,
                                      const char *delimiter, unsigned int options,
                                      char *statusMessage, char *reason, int reasonSize);

/* parseCSVFileToFile with options and a reason; `statusMessage` as for
 * parseCSVToFileWithOptions. A missing input and a directory give the same
 * status text, "Failed to open Input File", and the reason tells them apart:
 * "Error opening CSV file for reading: adir : Is a directory". */
CSV_API int parseCSVFileToFileWithOptions(const char *outputPath, const char *inputPath,
                                          const char *delimiter, unsigned int options,
                                          char *statusMessage, char *reason, int reasonSize);

/* ===================================================== One input in parts */

/* An exact split of one input into row-aligned parts, for reading it on many
 * threads: each part begins where a row begins and ends where the next part
 * begins, and the rows of the parts, in order, are exactly the rows a single
 * parser reads from the input (with the same delimiter, hasHeader and
 * options), however the quoted line feeds, the quotes after data, the CR LF
 * pairs and the last row fall. A part's parser (CsvParser_newPart) reads its
 * rows with every call of a parser.
 *
 * The split is made in three steps, so that a host may run the scan on its
 * own threads:
 *
 *     CsvSplit *split = CsvSplit_newFromFile(path, ",", 1, 0, 16);
 *     CsvSplit_scan(split, 8);            (or: CsvSplit_scanPiece for each
 *                                          piece, then CsvSplit_finish)
 *     for (int i = 0; i < CsvSplit_getPartCount(split); ++i)
 *         ... CsvParser_newPart(split, i) on any thread ...
 *     CsvSplit_destroy(split);
 *
 * Creation reads the header row (where hasHeader is set) and cuts the rest of
 * the input at `parts` - 1 points of equal spacing, and each part's span but
 * the last into smaller pieces, so that the threads of the scan share it
 * evenly; every cut is moved on to just after a line feed. The scan reads
 * each piece once, from both of the states a line feed leaves the reader in
 * (at the start of a row, or inside a quoted field), as far as the chaining
 * needs, and the finish chains the pieces in order to learn which one holds:
 * a part begins at the first row that begins at or after each of the points,
 * and a point from which no row begins before the next point gives no part.
 * So there may be fewer parts than asked for (a small input, long rows), and
 * never more; an input with no row after the header gives one part without
 * rows.
 *
 * Threads: the calls on one split are made by one thread at a time, with two
 * exceptions: CsvSplit_scanPiece may run on several threads at once, each on
 * another piece (and nothing else runs on the split meanwhile); and once the
 * split is finished, CsvSplit_getPartCount, CsvSplit_getPart,
 * CsvSplit_getHeader, CsvSplit_getErrorMessage and CsvParser_newPart only
 * read it and may run on any threads at once. Each part's parser is an
 * ordinary parser: one thread at a time, parsers of different parts on
 * different threads at once. Only CsvSplit_scan and
 * parseCSVFileToFileParallel start threads (POSIX threads, with every signal
 * blocked in them); they have all ended when the call returns. */
typedef struct CsvSplit CsvSplit;

/* The split's error texts (CsvSplit_getErrorMessage). Creation also reports
 * the parser's own texts: CSV_ERROR_NULL_PATH, CSV_ERROR_NULL_TEXT,
 * CSV_ERROR_DELIMITER, CSV_ERROR_OPTIONS, CSV_ERROR_TEXT_TOO_LONG, CSV_ERROR_OPENING_FORMAT,
 * CSV_ERROR_READING_FORMAT, CSV_ERROR_OUT_OF_MEMORY, and the failure of the
 * header's read (CSV_ERROR_UNTERMINATED_QUOTE_FORMAT, CSV_ERROR_TOO_MANY_FIELDS). */
/* A part count of 0 or less. */
#define CSV_ERROR_PARTS "Supplied part count is less than 1"
/* A thread count of 0 or less (CsvSplit_scan, parseCSVFileToFileParallel). */
#define CSV_ERROR_THREADS "Supplied thread count is less than 1"
/* The path names a pipe, a terminal or anything else that is not a regular
 * file, which cannot be read from the middle; then the path. */
#define CSV_ERROR_NOT_REGULAR_PREFIX "Cannot split a CSV file that is not a regular file:"
#define CSV_ERROR_NOT_REGULAR_FORMAT CSV_ERROR_NOT_REGULAR_PREFIX " %s"
/* The file's size or modification time is not what it was when the split
 * was made: its rows would mix the new contents with the old; then the path.
 * Reported by the scan, and by a part's parser, which checks the file when it
 * opens it and again after every MiB it reads. */
#define CSV_ERROR_CHANGED_PREFIX "CSV file changed since it was split:"
#define CSV_ERROR_CHANGED_FORMAT CSV_ERROR_CHANGED_PREFIX " %s"
/* CsvSplit_scanPiece with an index that is not a piece's, or CsvSplit_finish
 * before every piece was scanned. */
#define CSV_ERROR_PIECE "Supplied piece is not one of the split's, or not scanned"
/* Status 1 (parseCSVFileToFileParallel): a thread count of 0 or less. */
#define CSV_STATUS_UNSUPPORTED_THREADS "Unsupported Thread Count"

/* A split of the regular file at `path` (copied) into at most `parts` parts.
 * `delimiter` and `hasHeader` as for CsvParser_new, `options` as for
 * CsvParser_setOptions. The file is opened, checked (a regular file: a pipe
 * is refused with CSV_ERROR_NOT_REGULAR_FORMAT), its size and modification
 * time kept, and the header row read; the file stays open for the scan until
 * CsvSplit_destroy. A failure
 * (a NULL path, a rejected delimiter or option, a part count of 0 or less, a
 * file that cannot be opened, a header whose read fails for lack of memory,
 * a read error or too many fields) is kept as the split's error text and every later call on the
 * split fails. Returns NULL only when memory for the split itself runs out.
 * Every part but the last is scanned before the parts are read, so the more
 * parts, the more of the input is scanned twice; from about 8 threads, a few
 * parts a thread, each thread taking the next part as it finishes one, keeps
 * a slower core from setting the time. */
CSV_API CsvSplit *CsvSplit_newFromFile(const char *path, const char *delimiter, int hasHeader,
                                       unsigned int options, int parts);

/* A split of a private copy of `text`, as CsvSplit_newFromFile otherwise. The
 * parts' parsers read that copy in place, without a copy of their own: the
 * copy is shared, and released with the last of the split and its parts'
 * parsers. */
CSV_API CsvSplit *CsvSplit_newFromString(const char *text, const char *delimiter, int hasHeader,
                                         unsigned int options, int parts);

/* The number of pieces to scan: for n parts, k pieces for each part but the
 * last and one for the last, where k is n up to 8 parts, 64 / n up to 64 and
 * 1 beyond, or less where pieces would be shorter than 1 KiB; fewer where an input is
 * shorter than the part count in bytes or where rows are longer than a piece
 * (two cuts meet the same line feed); 0 for a split that failed, or NULL. */
CSV_API int CsvSplit_getPieceCount(const CsvSplit *split);

/* Scans piece `piece` (0 .. CsvSplit_getPieceCount - 1). Returns 0 when done,
 * 1 on failure: a piece out of range, a failed split, a read error, a file
 * that changed, or memory that ran out; the text is the split's error text
 * once CsvSplit_finish has run. May run on several threads at once, each on
 * another piece. */
CSV_API int CsvSplit_scanPiece(CsvSplit *split, int piece);

/* Chains the scanned pieces into the parts. Returns 0 when done; 1 when the
 * split failed, a piece was not scanned (CSV_ERROR_PIECE) or its scan failed
 * (that scan's text, of the first such piece). */
CSV_API int CsvSplit_finish(CsvSplit *split);

/* Scans every piece on `threads` threads (no more than there are pieces; one
 * thread: the calling thread alone, as for an input of less than 8 MiB, which
 * is scanned in less time than threads take to start), then
 * CsvSplit_finish. Returns 0 when
 * done, 1 on failure with the error text (CSV_ERROR_THREADS for a count of 0
 * or less). */
CSV_API int CsvSplit_scan(CsvSplit *split, int threads);

/* The number of parts of a finished split (1 at least); 0 before
 * CsvSplit_finish, for a failed split, or NULL. */
CSV_API int CsvSplit_getPartCount(const CsvSplit *split);

/* Part `part` of a finished split: *start and *end, its bytes [start, end) of
 * the input (offsets from its start, as CsvPosition's byte); *position, where
 * its first row begins exactly as CsvParser_getRowPosition tells it for that
 * row on a parser of the whole input (byte, line and row; the row counts the
 * header). The byte is the part's start but for the first part of an input
 * that begins with a byte-order mark under CSV_SKIP_BOM: the part holds the
 * mark, and the row begins after it. Each pointer may be NULL. Returns 0, or 1
 * for a part out of range or a split not finished. */
CSV_API int CsvSplit_getPart(const CsvSplit *split, int part, long long *start, long long *end,
                             CsvPosition *position);

/* The header row the split read: the split's, valid until CsvSplit_destroy,
 * never to be released. NULL without a header, or when the input has no row. */
CSV_API const CsvRow *CsvSplit_getHeader(const CsvSplit *split);

/* The text of the split's failure, or NULL when it has none (or for NULL). */
CSV_API const char *CsvSplit_getErrorMessage(const CsvSplit *split);

/* Releases the split. Parsers of its parts stay valid. NULL is ignored. */
CSV_API void CsvSplit_destroy(CsvSplit *split);

/* A parser that reads the rows of part `part` of a finished split, and no
 * others, with every call of the parser: CsvParser_getRow and the row view,
 * the positions (bytes, lines and rows as in the whole input), the split's
 * options (CSV_STRICT_FIELD_COUNT expects the first row's count, the header's
 * where there is one; CsvParser_setOptions refuses to change them) and the error texts are those of
 * a parser of the whole input for those rows. After the part's last row a read gives "Reached EOF".
 * An unterminated quoted field is the last part's, and reported there alone.
 *
 * The header is not read again: CsvParser_getHeader returns a copy of the
 * split's header that the part's parser owns (and releases), and
 * CsvParser_getRow reads data rows from the first. Where the split found no
 * header row (an input without rows, or one whose first row is refused by
 * CSV_STRICT_QUOTES and takes the whole input), the one part's parser reads
 * it as a parser of the whole input does, with the same texts. A file-mode part opens
 * the file at its first read, as a parser does, and checks that the file is
 * the one split (CSV_ERROR_CHANGED_FORMAT); a string-mode part reads the
 * split's copy of the text in place (its sourceText is that copy, whole).
 * Returns NULL when memory runs out, for a split that is not finished or
 * failed, or a part out of range. Released by CsvParser_destroy. */
CSV_API CsvParser *CsvParser_newPart(const CsvSplit *split, int part);

/* parseCSVFileToFileWithOptions on `threads` threads: the output file, the
 * status, the status text and the reason are byte for byte those of that
 * call, also on a failure (the rows before the failing row are written, and
 * nothing after them, even when later parts were converted already). Each
 * part is converted into a buffer of its own by a worker thread; the calling
 * thread writes the buffers in order, each as soon as it is done, through the
 * same output as the serial call, and at most a few parts per thread are
 * held at once. An input that is not a regular file, or of less than 8 MiB,
 * is converted by the serial call on the calling thread, and so is an input
 * whose split fails (it cannot be opened or read, or changed, or its first
 * row is refused): the serial call then meets that failure itself. One
 * difference remains: memory running out while a part's lines are held gives
 * status 3 ("Parse Error", reason "Out of memory"). A thread count of 0
 * or less gives status 1, CSV_STATUS_UNSUPPORTED_THREADS, reason
 * CSV_ERROR_THREADS, checked after the arguments the serial call checks. */
CSV_API int parseCSVFileToFileParallel(const char *outputPath, const char *inputPath,
                                       const char *delimiter, unsigned int options, int threads,
                                       char *statusMessage, char *reason, int reasonSize);

/* =================================================================== Version */

/* The version of this header, MAJOR.MINOR.PATCH. A host compares it with
 * CsvParser_getVersion() to catch a library that is not the one it was built
 * against; a different MAJOR means an incompatible ABI (another SONAME). */
#define CSV_VERSION_MAJOR 1
#define CSV_VERSION_MINOR 2
#define CSV_VERSION_PATCH 0
#define CSV_VERSION_STRING "1.2.0"

/* The version of the library actually loaded, as "MAJOR.MINOR.PATCH": a static
 * string, never released. */
CSV_API const char *CsvParser_getVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* CSV_H */
