/*
 * The library's row view: every row through CsvParser_getRowView, which hands
 * out a row the parser keeps (valid until the next read, never released by
 * the host), with its fields' lengths from CsvParser_getRowViewLengths; each
 * field looked at as the zero-copy peers' fields are (the checksum of every
 * byte over the length the reader gives, or with `--host light` that length
 * and the first byte).
 *
 *   bench_view file INPUT     CsvParser_new over the file
 *   bench_view string INPUT   CsvParser_new_from_string over the file's text,
 *                             loaded before the clock starts; the parser's own
 *                             copy of the text is timed
 *
 * Built only when the library exports CsvParser_getRowView.
 */
#include "bench_parser.h"

static int read_view(CsvParser *parser, BenchTally *t) {
    if (parser == NULL)
        return -1;
    const CsvRow *row;
    while ((row = CsvParser_getRowView(parser)) != NULL) {
        const size_t *lengths = CsvParser_getRowViewLengths(parser);
        if (lengths == NULL) {
            fprintf(stderr, "bench_view: no field lengths for a row\n");
            CsvParser_destroy(parser);
            return -1;
        }
        bench_row_with_lengths(t, CsvParser_getFields(row), lengths, CsvParser_getNumFields(row));
    }
    return bench_finish("bench_view", parser);
}

static int read_file(const char *input, BenchTally *t) {
    return read_view(CsvParser_new(input, ",", 0), t);
}

static int read_text(const char *text, size_t size, BenchTally *t, double *copyMs) {
    (void)size;
    double start = bench_cpu_ms();
    CsvParser *parser = CsvParser_new_from_string(text, ",", 0);
    *copyMs = bench_cpu_ms() - start;
    return read_view(parser, t);
}

int main(int argc, char **argv) {
    const BenchDriver driver = {"view", read_file, read_text, NULL, NULL, 0};
    return bench_main(argc, argv, &driver);
}
