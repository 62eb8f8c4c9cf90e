/*
 * The single-row calls on a long text whose first row is short: each of
 * CSVFieldCount, parseCSV, parseCSVToBuffer and parseCSVToFile on a text of
 * N MB (default 100) of 50-byte rows, the text built before the clock
 * starts. They need only the first row, so their cost must not grow with
 * the text. Prints the median and the fastest of R calls (default 20) of
 * each, in microseconds of wall time.
 *
 *   bench_first_row [--mb N] [--runs R] [--out PATH]   (PATH: parseCSVToFile's
 *                                                        output, default /dev/null)
 */
#define _POSIX_C_SOURCE 200809L
#include "CSV.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kMaxRuns = 1000, kCalls = 4 };

static double microseconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int by_value(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    long mb = 100;
    int runs = 20;
    const char *out = "/dev/null";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--mb") == 0 && i + 1 < argc)
            mb = atol(argv[++i]);
        else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else {
            fprintf(stderr, "usage: bench_first_row [--mb N] [--runs R] [--out PATH]\n");
            return 2;
        }
    }
    if (mb < 1 || runs < 1 || runs > kMaxRuns) {
        fprintf(stderr, "bench_first_row: --mb must be positive, --runs 1 to %d\n", kMaxRuns);
        return 2;
    }
    const size_t size = (size_t)mb * 1000000;
    char *text = malloc(size + 1);
    if (text == NULL) {
        fprintf(stderr, "bench_first_row: no memory for %ld MB\n", mb);
        return 1;
    }
    for (size_t i = 0; i < size; ++i)
        text[i] = i % 50 == 49 ? '\n' : i % 5 == 4 ? ',' : (char)('a' + i % 5);
    text[size] = '\0';

    static const char *const names[kCalls] = {"CSVFieldCount", "parseCSV", "parseCSVToBuffer",
                                              "parseCSVToFile"};
    static double us[kCalls][kMaxRuns];
    for (int r = 0; r < runs; ++r) {
        for (int c = 0; c < kCalls; ++c) {
            char field[64];
            char status[27];
            int count = 0, needed = 0, result = -1;
            const double start = microseconds();
            switch (c) {
            case 0:
                result = CSVFieldCount(&count, text, ",");
                break;
            case 1:
                result = parseCSV(field, text, ",", 2);
                break;
            case 2:
                result = parseCSVToBuffer(field, sizeof field, &needed, text, ",", 2);
                break;
            default:
                result = parseCSVToFile(out, text, ",", status);
                break;
            }
            us[c][r] = microseconds() - start;
            if (result != 0 || (c == 0 && count != 10)) {
                fprintf(stderr, "bench_first_row: %s gave %d\n", names[c], result);
                return 1;
            }
        }
    }
    printf("%ld MB text of 50-byte rows, %d calls each (us of wall time)\n", mb, runs);
    for (int c = 0; c < kCalls; ++c) {
        qsort(us[c], (size_t)runs, sizeof us[c][0], by_value);
        const double median =
            runs % 2 ? us[c][runs / 2] : (us[c][runs / 2 - 1] + us[c][runs / 2]) / 2;
        printf("  %-17s median %9.1f  fastest %9.1f\n", names[c], median, us[c][0]);
    }
    free(text);
    return 0;
}
