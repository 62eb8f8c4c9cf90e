/*
 * The literal reader (tests/reference_reader: the row reader's rules one byte
 * per fgetc), driven exactly as bench_csv drives the library.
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
#include "CSV.h"
#include "bench_common.h"
#include "reference_reader.h"

static int finish(CsvParser *parser) {
    const char *why = CsvParser_getErrorMessage(parser);
    int ok = why != NULL && strcmp(why, "Reached EOF") == 0;
    if (!ok)
        fprintf(stderr, "bench_reference: reading stopped: %s\n", why ? why : "(no error text)");
    CsvParser_destroy(parser);
    return ok ? 0 : -1;
}

static int read_rows(CsvParser *parser, BenchTally *t) {
    if (parser == NULL)
        return -1;
    CsvRow *row;
    while ((row = reference_get_row(parser)) != NULL) {
        bench_row(t, CsvParser_getFields(row), CsvParser_getNumFields(row));
        reference_free_row(row);
    }
    return finish(parser);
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
    int status = finish(parser);
    if (fclose(out) != 0)
        status = -1;
    return status;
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
        double start = bench_now_ms();
        int status = convert(input, argv[3]);
        ms = bench_now_ms() - start;
        rss = bench_peak_rss_kib();
        if (status != 0 || bench_tally_lines(argv[3], &t) != 0) {
            fprintf(stderr, "bench_reference: conversion of %s failed\n", input);
            return 1;
        }
    } else {
        return bench_usage(argv[0], "file|string|convert");
    }
    bench_report("reference", mode, input, &t, ms, rss, extra[0] ? extra : NULL);
    return 0;
}
