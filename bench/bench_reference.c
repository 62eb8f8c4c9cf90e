/*
 * The literal reader (tests/reference_reader: the row reader's rules one byte
 * per fgetc), driven exactly as bench_csv drives the library, with either
 * host of bench_common.h in file and string mode.
 *
 *   bench_reference file INPUT            reference_get_row over CsvParser_new
 *   bench_reference string INPUT          over CsvParser_new_from_string (the
 *                                         parser's copy of the text is timed)
 *   bench_reference convert INPUT OUTPUT  the line-per-field conversion done
 *                                         literally on the literal reader: each
 *                                         field with a line feed escaped by
 *                                         replace, written with fputs, then a
 *                                         line feed; "$%&*!" after each row
 */
#include "bench_parser.h"
#include "reference_reader.h"

static int read_file(const char *input, BenchTally *t) {
    return bench_read_parser("bench_reference", CsvParser_new(input, ",", 0), reference_get_row, t);
}

static int read_text(const char *text, size_t size, BenchTally *t, double *copyMs) {
    (void)size;
    return bench_read_text("bench_reference", text, reference_get_row, t, copyMs);
}

static int convert(const char *input, const char *output) {
    FILE *out = fopen(output, "w");
    if (out == NULL)
        return -1;
    CsvParser *parser = CsvParser_new(input, ",", 0);
    if (parser == NULL) {
        fclose(out);
        return -1;
    }
    CsvRow *row;
    while ((row = reference_get_row(parser)) != NULL) {
        char **fields = CsvParser_getFields(row);
        for (int i = 0; i < CsvParser_getNumFields(row); ++i) {
            if (strchr(fields[i], '\n') != NULL) {
                char *escaped = replace(fields[i], "\n", "\\\\n\\\\");
                if (escaped == NULL) {
                    reference_free_row(row);
                    CsvParser_destroy(parser);
                    fclose(out);
                    return -1;
                }
                fputs(escaped, out);
                free(escaped);
            } else {
                fputs(fields[i], out);
            }
            fputc('\n', out);
        }
        fputs("$%&*!", out);
        fputc('\n', out);
        reference_free_row(row);
    }
    int status = bench_finish("bench_reference", parser);
    if (fclose(out) != 0)
        status = -1;
    return status;
}

int main(int argc, char **argv) {
    const BenchDriver driver = {"reference", read_file, read_text, convert, NULL, 0};
    return bench_main(argc, argv, &driver);
}
