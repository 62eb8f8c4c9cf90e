/*
 * Shared by every benchmark driver: the host work done on each row (the same
 * for every reader, so that only the readers differ), the clocks, the peak
 * resident set and the one result line the run script parses.
 *
 * Two hosts, chosen per run with `--host NAME` before the mode or with the
 * environment variable BENCH_HOST (the argument wins; full by default):
 *   full   the checksum of every byte of every field (bench_field)
 *   light  each field's length and first byte only (bench_field_light), so
 *          that the reader's own cost shows
 * The separator pass (bench_separators) also has `none`: no look at the
 * fields at all.
 *
 * `ms` is the CPU time of the reading (user + system, from getrusage), so that
 * other work on a shared machine inflates it far less than the wall clock;
 * `wall_ms` is the wall-clock time of the same span. The peak resident set is
 * taken when the clocks stop, before any check of an output file. A driver
 * prints exactly one line on stdout:
 *   driver=NAME mode=MODE host=HOST input=PATH bytes=N rows=N fields=N fieldbytes=N
 *   sum=HEX ms=F wall_ms=F rss_kib=N [extra=...]
 */
#ifndef BENCH_COMMON_H
#define BENCH_COMMON_H

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

typedef struct BenchTally {
    uint64_t rows;
    uint64_t fields;
    uint64_t fieldBytes;
    uint64_t sum;
} BenchTally;

/* CPU time of the process so far, user and system. */
static inline double bench_cpu_ms(void) {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

static inline double bench_wall_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

typedef struct BenchClock {
    double cpu;
    double wall;
} BenchClock;

static inline BenchClock bench_clock(void) {
    BenchClock c = {bench_cpu_ms(), bench_wall_ms()};
    return c;
}

static inline uint64_t bench_mix(uint64_t h, uint64_t w) {
    h ^= w;
    h = (h << 27) | (h >> 37);
    return h * 0x9E3779B97F4A7C15ull;
}

/* Folds one field into the tally: its length, then its bytes eight at a time
 * in four independent lanes (so that long fields cost little), so that a field
 * cut, merged or altered anywhere changes the sum. */
static inline void bench_field(BenchTally *t, const char *s, size_t n) {
    const uint64_t k = 0x9E3779B97F4A7C15ull;
    uint64_t a = bench_mix(t->sum, n + 1);
    uint64_t b = 0x243F6A8885A308D3ull, c = 0x13198A2E03707344ull, d = 0xA4093822299F31D0ull;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        uint64_t w[4];
        memcpy(w, s + i, 32);
        a = (a ^ w[0]) * k;
        b = (b ^ w[1]) * k;
        c = (c ^ w[2]) * k;
        d = (d ^ w[3]) * k;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, s + i, 8);
        a = bench_mix(a, w);
    }
    if (i < n) {
        /* Byte by byte: a short memcpy into a word stalls the load after it. */
        uint64_t w = 0;
        for (unsigned shift = 0; i < n; ++i, shift += 8)
            w |= (uint64_t)(unsigned char)s[i] << shift;
        a = bench_mix(a, w);
    }
    t->sum = n >= 32 ? bench_mix(bench_mix(bench_mix(a, b), c), d) : a;
    t->fields++;
    t->fieldBytes += n;
}

enum { BENCH_HOST_FULL, BENCH_HOST_LIGHT, BENCH_HOST_NONE };
static const char *const bench_host_names[] = {"full", "light", "none"};

/* The host of this run, set by bench_main before the clocks start. */
static int bench_host = BENCH_HOST_FULL;

/* The light host's look at one field: its length and its first byte (0 for an
 * empty field), folded in by a rotate and an add, so that a field cut, merged
 * or moved changes the sum while the host costs next to nothing. */
static inline void bench_field_light(BenchTally *t, size_t n, unsigned char first) {
    t->sum = ((t->sum << 5) | (t->sum >> 59)) + ((uint64_t)n << 8 | first);
    t->fields++;
    t->fieldBytes += n;
}

/* What a host does with a row before releasing it: look at every field (a
 * NUL-terminated string, so its first byte is 0 when it is empty). */
static inline void bench_row(BenchTally *t, char *const *fields, int count) {
    if (bench_host == BENCH_HOST_LIGHT) {
        for (int i = 0; i < count; ++i)
            bench_field_light(t, strlen(fields[i]), (unsigned char)fields[i][0]);
    } else {
        for (int i = 0; i < count; ++i)
            bench_field(t, fields[i], strlen(fields[i]));
    }
    t->rows++;
}

/* The same, where the reader hands out the fields' lengths with them. */
static inline void bench_row_with_lengths(BenchTally *t, char *const *fields, const size_t *lengths,
                                          int count) {
    if (bench_host == BENCH_HOST_LIGHT) {
        for (int i = 0; i < count; ++i)
            bench_field_light(t, lengths[i], (unsigned char)fields[i][0]);
    } else {
        for (int i = 0; i < count; ++i)
            bench_field(t, fields[i], lengths[i]);
    }
    t->rows++;
}

/* One field handed over as pointer and length, where the pointer of an empty
 * field may be null or point past the data (libcsv's and zsv's callbacks). */
static inline void bench_field_span(BenchTally *t, const char *s, size_t n) {
    if (bench_host == BENCH_HOST_LIGHT)
        bench_field_light(t, n, n != 0 ? (unsigned char)s[0] : 0);
    else
        bench_field(t, s, n);
}

static inline long bench_peak_rss_kib(void) {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return usage.ru_maxrss;
}

static inline long long bench_file_size(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0)
        return -1;
    return (long long)info.st_size;
}

/* The whole file in one malloc'd, NUL-terminated block (not timed by the
 * drivers: it stands for text the host already holds). */
static inline char *bench_load(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    if (f == NULL)
        return NULL;
    long long n = bench_file_size(path);
    char *text = n < 0 ? NULL : (char *)malloc((size_t)n + 1);
    if (text == NULL || fread(text, 1, (size_t)n, f) != (size_t)n) {
        free(text);
        fclose(f);
        return NULL;
    }
    fclose(f);
    text[n] = 0;
    *size = (size_t)n;
    return text;
}

/* Tallies a line-per-field output file: rows are separator lines, fields the
 * other lines, and the sum covers every line's bytes. */
static inline int bench_tally_lines(const char *path, BenchTally *t) {
    size_t size;
    char *text = bench_load(path, &size);
    if (text == NULL)
        return -1;
    const char *p = text;
    const char *end = text + size;
    while (p < end) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        size_t n = nl ? (size_t)(nl - p) : (size_t)(end - p);
        if (n == 5 && memcmp(p, "$%&*!", 5) == 0) {
            t->rows++;
            t->sum = bench_mix(t->sum, 0x5EB);
        } else {
            bench_field(t, p, n);
        }
        p += n + 1;
    }
    free(text);
    return 0;
}

static inline void bench_report(const char *driver, const char *mode, const char *input,
                                const BenchTally *t, BenchClock start, BenchClock stop, long rssKib,
                                const char *extra) {
    printf("driver=%s mode=%s host=%s input=%s bytes=%lld rows=%" PRIu64 " fields=%" PRIu64
           " fieldbytes=%" PRIu64 " sum=%016" PRIx64 " ms=%.3f wall_ms=%.3f rss_kib=%ld%s%s\n",
           driver, mode, bench_host_names[bench_host], input, bench_file_size(input), t->rows,
           t->fields, t->fieldBytes, t->sum, stop.cpu - start.cpu, stop.wall - start.wall, rssKib,
           extra ? " " : "", extra ? extra : "");
}

static inline int bench_usage(const char *program, const char *modes, const char *hosts) {
    fprintf(stderr, "usage: %s [--host %s] %s INPUT [OUTPUT]\n", program, hosts, modes);
    return 2;
}

/* What a driver does in each mode; a null entry is a mode it lacks. Each
 * returns 0 on success and says itself what went wrong otherwise. */
typedef struct BenchDriver {
    const char *name;
    /* Every row of the file at `input`. */
    int (*file)(const char *input, BenchTally *t);
    /* Every row of `text`, the file's contents loaded before the clock started;
     * *copyMs is set to the CPU time of the reader's own copy of it, if it makes
     * one. */
    int (*string)(const char *text, size_t size, BenchTally *t, double *copyMs);
    /* The line-per-field conversion of `input` into `output`. */
    int (*convert)(const char *input, const char *output);
    /* Optional: words for the end of the result line, asked after the clocks
     * stopped (what the reader warned about, say); NULL for none. */
    const char *(*note)(void);
    /* Whether the driver has the host `none` too (only the separator pass). */
    int hostNone;
} BenchDriver;

/* Sets bench_host from `name`; 0 when the driver has that host. */
static inline int bench_set_host(const BenchDriver *driver, const char *name) {
    for (int i = 0; i < 3; ++i) {
        if (strcmp(name, bench_host_names[i]) == 0 && (i != BENCH_HOST_NONE || driver->hostNone)) {
            bench_host = i;
            return 0;
        }
    }
    return -1;
}

static inline void bench_note(const BenchDriver *driver, char *extra, size_t size) {
    const char *note = driver->note != NULL ? driver->note() : NULL;
    if (note != NULL) {
        size_t used = strlen(extra);
        snprintf(extra + used, size - used, "%s%s", used ? " " : "", note);
    }
}

/* Runs the mode named on the command line, timed, and prints the result line. */
static inline int bench_main(int argc, char **argv, const BenchDriver *driver) {
    const char *modes = driver->convert != NULL ? "file|string|convert" : "file|string";
    if (driver->string == NULL)
        modes = "file";
    const char *hosts = driver->hostNone ? "full|light|none" : "full|light";
    const char *host = getenv("BENCH_HOST");
    const char *program = argv[0];
    if (argc >= 3 && strcmp(argv[1], "--host") == 0) {
        host = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 3 || (host != NULL && host[0] != 0 && bench_set_host(driver, host) != 0))
        return bench_usage(program, modes, hosts);
    const char *mode = argv[1];
    const char *input = argv[2];
    BenchTally t = {0, 0, 0, 0};
    char extra[128] = "";
    BenchClock start;
    int status;
    if (strcmp(mode, "file") == 0 && driver->file != NULL) {
        start = bench_clock();
        status = driver->file(input, &t);
    } else if (strcmp(mode, "string") == 0 && driver->string != NULL) {
        size_t size;
        char *text = bench_load(input, &size);
        if (text == NULL) {
            perror(input);
            return 1;
        }
        double copyMs = -1;
        start = bench_clock();
        status = driver->string(text, size, &t, &copyMs);
        BenchClock stop = bench_clock();
        long rss = bench_peak_rss_kib();
        free(text);
        if (copyMs >= 0)
            snprintf(extra, sizeof extra, "copy_ms=%.3f", copyMs);
        if (status != 0)
            return 1;
        bench_note(driver, extra, sizeof extra);
        bench_report(driver->name, mode, input, &t, start, stop, rss, extra[0] ? extra : NULL);
        return 0;
    } else if (strcmp(mode, "convert") == 0 && driver->convert != NULL && argc >= 4) {
        /* A conversion's output is tallied afterwards, always in full: no host. */
        if (bench_host != BENCH_HOST_FULL) {
            fprintf(stderr, "%s: convert has no host to choose\n", program);
            return 2;
        }
        start = bench_clock();
        status = driver->convert(input, argv[3]);
    } else {
        return bench_usage(program, modes, hosts);
    }
    BenchClock stop = bench_clock();
    long rss = bench_peak_rss_kib();
    if (status != 0)
        return 1;
    /* A conversion is tallied from its output, after the clocks stopped. */
    if (strcmp(mode, "convert") == 0 && bench_tally_lines(argv[3], &t) != 0) {
        perror(argv[3]);
        return 1;
    }
    bench_note(driver, extra, sizeof extra);
    bench_report(driver->name, mode, input, &t, start, stop, rss, extra[0] ? extra : NULL);
    return 0;
}

#endif /* BENCH_COMMON_H */
