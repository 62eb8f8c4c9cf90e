/* The demonstration driver: runs the convenience entry points once on a
 * built-in sample with quoted fields, line feeds and carriage returns, and
 * prints what they return. */
#include "CSV.h"

#include <stdio.h>
#include <string.h>

/* "12\r\n\r3" quoted, "456\n" quoted, 787, "99\r99" quoted: 27 bytes. */
static const char sample[] = "\"12\r\n\r3\",\"456\n\",787,\"99\r99\"";

static const char outputPath[] = "/tmp/csvParsedOut.txt";

int main(void) {
    static char output[32000];
    char statusMessage[100];
    int count = 0;
    int status;
    int column;

    printf("input: %s", sample);
    status = CSVFieldCount(&count, sample, ",");
    if (status != 0) {
        printf("\nError %d", status);
        return status;
    }
    printf("\nFIELD COUNT %d:", count);

    memset(output, ' ', sizeof output);
    for (column = 1; column <= count; ++column) {
        status = parseCSV(output, sample, ",", column);
        if (status != 0) {
            printf("\nError %d", status);
            return status;
        }
        printf("\n%d:%s", column, output);
    }

    status = parseCSVToFile(outputPath, sample, ",", statusMessage);
    if (status != 0) {
        printf("\nError:%d", status);
    }
    return 0;
}
