/*
 * The library, read as a host reads it: every row through CsvParser_getRow,
 * each released with CsvParser_getFields, CsvParser_destroy_row and free.
 *
 *   bench_csv file INPUT           CsvParser_new over the file
 *   bench_csv string INPUT         CsvParser_new_from_string over the file's text,
 *                                  loaded before the clock starts; the parser's
 *                                  own copy of the text is timed
 *   bench_csv convert INPUT OUTPUT parseCSVFileToFile; the output is tallied
 *                                  after the clock stops
 */
#include "CSV.h"
#include "bench_common.h"

static int read_rows(CsvParser *parser, BenchTally *t) {
    if (parser == NULL)
        return -1;
    CsvRow *row;
    while ((row = CsvParser_getRow(parser)) != NULL) {
        char **fields = CsvParser_getFields(row);
        bench_row(t, fields, CsvParser_getNumFields(row));
        CsvParser_destroy_row(row);
        free(fields);
    }
    const char *why = CsvParser_getErrorMessage(parser);
    int ok = why != NULL && strcmp(why, "Reached EOF") == 0;
    if (!ok)
        fprintf(stderr, "bench_csv: reading stopped: %s\n", why ? why : "(no error text)");
    CsvParser_destroy(parser);
    return ok ? 0 : -1;
}

int main(int argc, char **argv) {
    if (argc < 3)
        return bench_usage(argv[0], "file|string|convert");
    const char *mode = argv[1];
    const char *input = argv[2];
    BenchTally t = {0, 0, 0, 0};
    double ms;
    long rss;
    char extra[64] = "";
    if (strcmp(mode, "file") == 0) {
        double start = bench_now_ms();
        int status = read_rows(CsvParser_new(input, ",", 0), &t);
        ms = bench_now_ms() - start;
        rss = bench_peak_rss_kib();
        if (status != 0)
            return 1;
    } else if (strcmp(mode, "string") == 0) {
        size_t size;
        char *text = bench_load(input, &size);
        if (text == NULL) {
            perror(input);
            return 1;
        }
        double start = bench_now_ms();
        CsvParser *parser = CsvParser_new_from_string(text, ",", 0);
        double created = bench_now_ms();
        int status = read_rows(parser, &t);
        ms = bench_now_ms() - start;
        snprintf(extra, sizeof extra, "copy_ms=%.3f", created - start);
        rss = bench_peak_rss_kib();
        free(text);
        if (status != 0)
            return 1;
    } else if (strcmp(mode, "convert") == 0 && argc >= 4) {
        char message[27];
        double start = bench_now_ms();
        int status = parseCSVFileToFile(argv[3], input, ",", message);
        ms = bench_now_ms() - start;
        rss = bench_peak_rss_kib();
        if (status != 0 || strcmp(message, "Success!") != 0) {
            fprintf(stderr, "bench_csv: parseCSVFileToFile gave %d (%s)\n", status, message);
            return 1;
        }
        if (bench_tally_lines(argv[3], &t) != 0) {
            perror(argv[3]);
            return 1;
        }
    } else {
        return bench_usage(argv[0], "file|string|convert");
    }
    bench_report("csv", mode, input, &t, ms, rss, extra[0] ? extra : NULL);
    return 0;
}
