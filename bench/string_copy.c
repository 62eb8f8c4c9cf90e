/*
 * The cost of string mode's copy of a large text, and how steady it is: a
 * parser made over a text loaded beforehand and destroyed at once
 * (CsvParser_new_from_string, CsvParser_destroy), beside other ways to copy
 * the same text, each run once per round, back to back, the order turning
 * from round to round:
 *
 *   library    CsvParser_new_from_string + CsvParser_destroy
 *   malloc     malloc + memcpy + free (a fixed mmap threshold, so that each
 *              block is fresh pages, as for a host's first copy)
 *   populate   mmap(MAP_POPULATE) + memcpy + munmap
 *   hugepages  mmap + madvise(MADV_HUGEPAGE, MADV_POPULATE_WRITE) + memcpy +
 *              munmap: what may stall where the kernel compacts memory for
 *              huge pages on the caller's thread (transparent_hugepage/defrag
 *              "madvise" or "always")
 *
 * For each size and way: the median and 95th percentile (nearest rank) of
 * the system time and the CPU time (getrusage, user + system) and the wall
 * time of the runs, p95 / median of the CPU time, and the median of the
 * rounds' own ratios of CPU time to malloc's.
 *
 *   bench_string_copy [--runs N] [--mb N]...   (default: 20 runs; 20 and 100 MB)
 */
#define _GNU_SOURCE
#include "CSV.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

enum { kWays = 4, kMaxRuns = 1000, kMaxSizes = 8 };
static const char *const kWayNames[kWays] = {"library", "malloc", "populate", "hugepages"};

static volatile char sink;

static double seconds_of(struct timeval t) {
    return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

static int copy_once(int way, const char *text, size_t size) {
    switch (way) {
    case 0: {
        CsvParser *parser = CsvParser_new_from_string(text, ",", 0);
        if (parser == NULL)
            return -1;
        sink = parser->sourceText[size / 2];
        CsvParser_destroy(parser);
        return 0;
    }
    case 1: {
        char *copy = malloc(size + 1);
        if (copy == NULL)
            return -1;
        memcpy(copy, text, size + 1);
        sink = copy[size / 2];
        free(copy);
        return 0;
    }
    default: {
        const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (way == 2 ? MAP_POPULATE : 0);
        char *pages = mmap(NULL, size + 1, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (pages == MAP_FAILED)
            return -1;
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
        if (way == 3) {
            madvise(pages, size + 1, MADV_HUGEPAGE);
            madvise(pages, size + 1, MADV_POPULATE_WRITE);
        }
#endif
        memcpy(pages, text, size + 1);
        sink = pages[size / 2];
        munmap(pages, size + 1);
        return 0;
    }
    }
}

static int by_value(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* The median and the 95th percentile (nearest rank) of n values, sorted here. */
static void median_p95(double *values, int n, double *median, double *p95) {
    qsort(values, (size_t)n, sizeof *values, by_value);
    *median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    int rank = (95 * n + 99) / 100;
    *p95 = values[rank - 1];
}

int main(int argc, char **argv) {
    int runs = 20;
    int mbs[kMaxSizes];
    int sizes = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "--mb") == 0 && i + 1 < argc && sizes < kMaxSizes)
            mbs[sizes++] = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: bench_string_copy [--runs N] [--mb N]...\n");
            return 2;
        }
    }
    if (runs < 1 || runs > kMaxRuns) {
        fprintf(stderr, "bench_string_copy: --runs must be 1 to %d\n", kMaxRuns);
        return 2;
    }
    if (sizes == 0) {
        mbs[sizes++] = 20;
        mbs[sizes++] = 100;
    }
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    static double sys[kWays][kMaxRuns], cpu[kWays][kMaxRuns], wall[kWays][kMaxRuns];
    static double ratio[kWays][kMaxRuns];
    for (int s = 0; s < sizes; ++s) {
        const size_t size = (size_t)mbs[s] * 1000000;
        char *text = malloc(size + 1);
        if (text == NULL) {
            fprintf(stderr, "bench_string_copy: no memory for %d MB\n", mbs[s]);
            return 1;
        }
        for (size_t i = 0; i < size; ++i)
            text[i] = i % 61 == 60 ? '\n' : i % 7 == 6 ? ',' : (char)('a' + i % 23);
        text[size] = '\0';
        for (int r = 0; r < runs; ++r) {
            for (int k = 0; k < kWays; ++k) {
                const int way = (k + r) % kWays;
                struct rusage before, after;
                struct timespec start, end;
                getrusage(RUSAGE_SELF, &before);
                clock_gettime(CLOCK_MONOTONIC, &start);
                if (copy_once(way, text, size) != 0) {
                    fprintf(stderr, "bench_string_copy: %s failed at %d MB\n", kWayNames[way],
                            mbs[s]);
                    return 1;
                }
                clock_gettime(CLOCK_MONOTONIC, &end);
                getrusage(RUSAGE_SELF, &after);
                const double system = seconds_of(after.ru_stime) - seconds_of(before.ru_stime);
                const double user = seconds_of(after.ru_utime) - seconds_of(before.ru_utime);
                sys[way][r] = system * 1e3;
                cpu[way][r] = (system + user) * 1e3;
                wall[way][r] = ((double)(end.tv_sec - start.tv_sec) * 1e9 +
                                (double)(end.tv_nsec - start.tv_nsec)) /
                               1e6;
            }
            for (int way = 0; way < kWays; ++way)
                ratio[way][r] = cpu[1][r] > 0 ? cpu[way][r] / cpu[1][r] : 1;
        }
        free(text);
        printf("%d MB, %d runs (ms; p95: nearest rank)\n", mbs[s], runs);
        printf("  %-10s %8s %8s %8s %8s %8s %8s %9s %10s\n", "way", "sys med", "sys p95", "cpu med",
               "cpu p95", "wall med", "wall p95", "cpu p95/m", "cpu/malloc");
        for (int way = 0; way < kWays; ++way) {
            double sm, sp, cm, cp, wm, wp, rm, rp;
            median_p95(sys[way], runs, &sm, &sp);
            median_p95(cpu[way], runs, &cm, &cp);
            median_p95(wall[way], runs, &wm, &wp);
            median_p95(ratio[way], runs, &rm, &rp);
            printf("  %-10s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %9.2f %10.2f\n", kWayNames[way], sm,
                   sp, cm, cp, wm, wp, cm > 0 ? cp / cm : 1, rm);
        }
    }
    return 0;
}
