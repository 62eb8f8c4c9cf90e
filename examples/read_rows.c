/*
 * read_rows: print every row of a CSV file through the row API.
 *
 *     read_rows [FILE.csv [DELIMITER]]
 *
 * FILE.csv defaults to examples/data.csv, the sample next to this file, so
 * that the example runs as it is from the top of the source tree. The first
 * row is taken as the header. The README shows this program from its first
 * include line on, and a test checks that it is this file.
 */
#include <CSV.h>

#include <stdio.h>
#include <string.h>

static void print_row(const char *label, const CsvRow *row) {
    char **fields = CsvParser_getFields(row);
    printf("%s (%d fields):", label, CsvParser_getNumFields(row));
    for (int i = 0; i < CsvParser_getNumFields(row); i++)
        printf(" [%s]", fields[i]);
    printf("\n");
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "examples/data.csv";
    CsvParser *parser = CsvParser_new(path, argc > 2 ? argv[2] : ",", 1); /* 1: a header row */
    if (parser == NULL)
        return 1; /* out of memory */

    CsvRow *header = CsvParser_getHeader(parser); /* the parser's: never release it */
    if (header == NULL) {
        fprintf(stderr, "no header: %s\n", CsvParser_getErrorMessage(parser));
        CsvParser_destroy(parser);
        return 1;
    }
    print_row("header", header);

    CsvRow *row;
    int rows = 0;
    while ((row = CsvParser_getRow(parser)) != NULL) { /* each row is yours */
        print_row("row", row);
        rows++;
        CsvParser_free_row(row); /* its fields, its field array and the record */
    }

    /* A null row is the end of the data ("Reached EOF") or a failure. */
    const char *reason = CsvParser_getErrorMessage(parser);
    int ok = strcmp(reason, CSV_ERROR_REACHED_EOF) == 0;
    if (ok)
        printf("%d rows\n", rows);
    else
        fprintf(stderr, "read failed: %s\n", reason);
    CsvParser_destroy(parser); /* closes the file, frees the header row */
    return ok ? 0 : 1;
}
