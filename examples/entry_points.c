/*
 * entry_points: one call of each convenience function and of replace.
 *
 *     entry_points [INPUT.csv [OUTPUT_DIRECTORY]]
 *
 * The text functions read the built-in sample below; parseCSVFileToFile reads
 * INPUT.csv (default: examples/data.csv, the sample next to this file, as seen
 * from the top of the source tree) and its output is printed. fields.txt and
 * rows.txt (one field per line) are written into the directory (default: the
 * current one).
 */
#include <CSV.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A first row with a quoted comma and a line feed inside a field. */
static const char sample[] = "id,\"Smith, Ann\",\"line 1\nline 2\"\nsecond,row\n";

static int join(char *out, size_t size, const char *dir, const char *name) {
    int n = snprintf(out, size, "%s/%s", dir, name);
    return n > 0 && (size_t)n < size;
}

int main(int argc, char **argv) {
    const char *input = argc > 1 ? argv[1] : "examples/data.csv";
    const char *dir = argc > 2 ? argv[2] : ".";
    char fields_path[4096];
    char rows_path[4096];
    char line[4096];
    char field[sizeof sample * 5]; /* room for any field, every byte escaped */
    char status_text[27];          /* the longest status text and its NUL */
    char *replaced;
    FILE *rows;
    int count;
    int column;
    int status;

    if (!join(fields_path, sizeof fields_path, dir, "fields.txt") ||
        !join(rows_path, sizeof rows_path, dir, "rows.txt")) {
        fprintf(stderr, "directory name too long\n");
        return 2;
    }

    /* CSVFieldCount: fields of the first row only. */
    status = CSVFieldCount(&count, sample, ",");
    printf("CSVFieldCount: status %d, %d fields\n", status, count);
    if (status != 0) {
        return 1;
    }

    /* parseCSV: one field, counted from 1; line feeds come back as \\n\\. */
    for (column = 1; column <= count + 1; column++) {
        status = parseCSV(field, sample, ",", column);
        if (status == 0) {
            printf("parseCSV column %d: [%s]\n", column, field);
        } else {
            printf("parseCSV column %d: status %d\n", column, status); /* 2: no such column */
        }
    }

    /* parseCSVToFile: the first row of a text, one field per line. */
    status = parseCSVToFile(fields_path, sample, ",", status_text);
    printf("parseCSVToFile: status %d, \"%s\"\n", status, status_text);

    /* parseCSVFileToFile: every row of a file, each closed by a "$%&*!" line. */
    status = parseCSVFileToFile(rows_path, input, ",", status_text);
    printf("parseCSVFileToFile: status %d, \"%s\"\n", status, status_text);
    if (status != 0) {
        return 1;
    }
    rows = fopen(rows_path, "r");
    if (rows == NULL) {
        fprintf(stderr, "cannot read %s\n", rows_path);
        return 1;
    }
    while (fgets(line, sizeof line, rows) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        printf("  [%s]\n", line);
    }
    fclose(rows);

    /* replace: a new string that the caller frees. */
    replaced = replace("a-b-c", "-", " + ");
    if (replaced == NULL) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    printf("replace: [%s]\n", replaced);
    free(replaced);
    return 0;
}
