/*
 * The library, read as a host reads it: every row through CsvParser_getRow,
 * each released with CsvParser_getFields, CsvParser_destroy_row and free.
 * File and string mode take either host of bench_common.h (`--host light`).
 *
 *   bench_csv file INPUT           CsvParser_new over the file
 *   bench_csv string INPUT         CsvParser_new_from_string over the file's text,
 *                                  loaded before the clock starts; the parser's
 *                                  own copy of the text is timed
 *   bench_csv convert INPUT OUTPUT parseCSVFileToFile; the output is tallied
 *                                  after the clock stops
 */
#include "bench_parser.h"

static int read_file(const char *input, BenchTally *t) {
    return bench_read_parser("bench_csv", CsvParser_new(input, ",", 0), CsvParser_getRow, t);
}

static int read_text(const char *text, size_t size, BenchTally *t, double *copyMs) {
    (void)size;
    return bench_read_text("bench_csv", text, CsvParser_getRow, t, copyMs);
}

static int convert(const char *input, const char *output) {
    char message[27];
    int status = parseCSVFileToFile(output, input, ",", message);
    if (status == 0 && strcmp(message, "Success!") == 0)
        return 0;
    fprintf(stderr, "bench_csv: parseCSVFileToFile gave %d (%s)\n", status, message);
    return -1;
}

int main(int argc, char **argv) {
    const BenchDriver driver = {"csv", read_file, read_text, convert, NULL, 0};
    return bench_main(argc, argv, &driver);
}
