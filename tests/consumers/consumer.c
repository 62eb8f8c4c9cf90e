/*
 * A host program built against an installed libCSV: reads a CSV file row by
 * row and prints each row with its fields in brackets, bytes outside printable
 * ASCII written as \xHH (a line feed as \n), so that every byte shows.
 *
 *     consumer FILE.csv
 *
 * The first row is the header. Every data row is released as CSV.h says and
 * the parser is destroyed on every path. Exit status 0 only when the read
 * ended with "Reached EOF".
 */
#include <CSV.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_row(const char *label, const CsvRow *row) {
    char **fields = CsvParser_getFields(row);
    int count = CsvParser_getNumFields(row);
    int i;

    printf("%s %d:", label, count);
    for (i = 0; i < count; i++) {
        const unsigned char *p = (const unsigned char *)fields[i];

        printf(" [");
        for (; *p != '\0'; p++) {
            if (*p == '\n') {
                printf("\\n");
            } else if (*p == '\\') {
                printf("\\\\");
            } else if (*p < 0x20 || *p >= 0x7f) {
                printf("\\x%02x", (unsigned)*p);
            } else {
                putchar(*p);
            }
        }
        printf("]");
    }
    printf("\n");
}

int main(int argc, char **argv) {
    CsvParser *parser;
    CsvRow *row;
    const char *reason;
    int status = 1;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.csv\n", argv[0]);
        return 2;
    }
    parser = CsvParser_new(argv[1], NULL, 1);
    if (parser == NULL) {
        return 1;
    }
    while ((row = CsvParser_getRow(parser)) != NULL) {
        char **fields = CsvParser_getFields(row);

        print_row("row", row);
        CsvParser_destroy_row(row);
        free(fields);
    }
    reason = CsvParser_getErrorMessage(parser);
    if (reason != NULL && strcmp(reason, "Reached EOF") == 0) {
        /* The header was read by the first CsvParser_getRow and stays the
         * parser's. */
        row = CsvParser_getHeader(parser);
        if (row != NULL) {
            print_row("header", row);
            status = 0;
        }
    } else {
        fprintf(stderr, "read failed: %s\n", reason != NULL ? reason : "(no reason)");
    }
    CsvParser_destroy(parser);
    return status;
}
