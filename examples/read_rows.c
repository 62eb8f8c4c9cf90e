/*
 * read_rows: print every row of a CSV file through the row API.
 *
 *     read_rows [FILE.csv [DELIMITER]]
 *
 * FILE.csv defaults to examples/data.csv, the sample next to this file, so
 * that the example runs as it is from the top of the source tree. The first
 * row is taken as the header. Each data row is released the way
 * CSV.h says: take the field array, release the row, then free the array.
 */
#include <CSV.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_row(const char *label, const CsvRow *row) {
    char **fields = CsvParser_getFields(row);
    int count = CsvParser_getNumFields(row);
    int i;

    printf("%s (%d fields):", label, count);
    for (i = 0; i < count; i++) {
        printf(" [%s]", fields[i]);
    }
    printf("\n");
}

int main(int argc, char **argv) {
    CsvParser *parser;
    CsvRow *header;
    CsvRow *row;
    const char *reason;
    int rows = 0;
    int ok;

    if (argc > 3) {
        fprintf(stderr, "usage: %s [FILE.csv [DELIMITER]]\n", argv[0]);
        return 2;
    }
    parser = CsvParser_new(argc > 1 ? argv[1] : "examples/data.csv", argc > 2 ? argv[2] : ",", 1);
    if (parser == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }

    /* The header row stays the parser's: read it, never release it. */
    header = CsvParser_getHeader(parser);
    if (header == NULL) {
        fprintf(stderr, "no header: %s\n", CsvParser_getErrorMessage(parser));
        CsvParser_destroy(parser);
        return 1;
    }
    print_row("header", header);

    while ((row = CsvParser_getRow(parser)) != NULL) {
        char **fields = CsvParser_getFields(row);

        rows++;
        print_row("row", row);
        CsvParser_destroy_row(row); /* the field strings and the record */
        free(fields);               /* then the array, which is ours */
    }

    /* A null row is the end of the input ("Reached EOF") or a failure. */
    reason = CsvParser_getErrorMessage(parser);
    ok = reason != NULL && strcmp(reason, CSV_ERROR_REACHED_EOF) == 0;
    if (ok) {
        printf("%d rows\n", rows);
    } else {
        fprintf(stderr, "read failed: %s\n", reason != NULL ? reason : "(no reason)");
    }
    CsvParser_destroy(parser); /* also releases the header row */
    return ok ? 0 : 1;
}
