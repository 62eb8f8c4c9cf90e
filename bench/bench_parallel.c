/*
 * Many cores on one file: the machine's limit and the library's parallel
 * calls, each timed by the wall clock (a speed-up is a matter of elapsed
 * time; CPU time grows with the threads), with the load average beside it.
 *
 *   bench_parallel scan INPUT THREADS     the trivial parallel scan, the limit:
 *                                         THREADS parts of equal size, one
 *                                         POSIX thread each, pread in 1 MiB
 *                                         chunks and memchr counting LFs
 *   bench_parallel serial INPUT           CsvParser_new + CsvParser_getRowView,
 *                                         one thread: the rows every parallel
 *                                         read must find
 *   bench_parallel view INPUT THREADS     the split into THREADS row-aligned
 *                                         parts (timed), then one thread per
 *                                         part reading it through the view
 *   bench_parallel prepass INPUT THREADS  the split alone
 *   bench_parallel convert INPUT THREADS OUTPUT
 *                                         the line-per-field conversion with
 *                                         THREADS threads; 0 is the serial
 *                                         parseCSVFileToFileWithOptions
 *   bench_parallel write SIZED THREADS OUTPUT
 *                                         THREADS threads writing as many
 *                                         bytes as the file SIZED holds into
 *                                         one new file at their own offsets:
 *                                         what any conversion's output costs
 *
 * The readers look at each field as bench/'s light host does (its length and
 * first byte). Their tally is a hash of the rows in order that parts can
 * combine: each part hashes its own rows from zero, and the parts' hashes are
 * chained in row order (h(AB) = h(A) * P^rows(B) + h(B)), so that any split
 * of the same rows gives the serial read's hash, and a row lost, doubled or
 * moved to another part changes it.
 *
 * One line on stdout:
 *   driver=parallel mode=MODE input=PATH bytes=N threads=N parts=N rows=N
 *   fields=N fieldbytes=N sum=HEX wall_ms=F cpu_ms=F load1=F load5=F load15=F
 * (`rows` is the LF count for scan; load* is getloadavg before the clock
 * starts).
 */
#include "bench_common.h"

#include "CSV.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

enum { CHUNK = 1 << 20 };

/* Rows hashed so that parts combine in order (see above). */
#define ROW_PRIME 0x100000001B3ull

typedef struct PartTally {
    uint64_t rows;
    uint64_t fields;
    uint64_t fieldBytes;
    uint64_t hash;
} PartTally;

static void tally_row(PartTally *t, char *const *fields, const size_t *lengths, int count) {
    uint64_t h = 0;
    for (int i = 0; i < count; ++i) {
        /* The light host's look: the length and the first byte. */
        h = ((h << 5) | (h >> 59)) + ((uint64_t)lengths[i] << 8 | (unsigned char)fields[i][0]);
        t->fieldBytes += lengths[i];
    }
    t->hash = t->hash * ROW_PRIME + h;
    t->fields += (uint64_t)count;
    t->rows++;
}

static uint64_t power(uint64_t base, uint64_t exponent) {
    uint64_t result = 1;
    for (; exponent != 0; exponent >>= 1, base *= base)
        if (exponent & 1)
            result *= base;
    return result;
}

/* Appends the part `b` to the rows of `a`. */
static void tally_append(PartTally *a, const PartTally *b) {
    a->hash = a->hash * power(ROW_PRIME, b->rows) + b->hash;
    a->rows += b->rows;
    a->fields += b->fields;
    a->fieldBytes += b->fieldBytes;
}

typedef struct Load {
    double avg[3];
} Load;

static Load load_now(void) {
    Load load = {{-1, -1, -1}};
    if (getloadavg(load.avg, 3) != 3)
        load.avg[0] = load.avg[1] = load.avg[2] = -1;
    return load;
}

static void report(const char *mode, const char *input, int threads, int parts,
                   const PartTally *t, BenchClock start, BenchClock stop, Load load) {
    printf("driver=parallel mode=%s input=%s bytes=%lld threads=%d parts=%d rows=%" PRIu64
           " fields=%" PRIu64 " fieldbytes=%" PRIu64 " sum=%016" PRIx64
           " wall_ms=%.3f cpu_ms=%.3f load1=%.2f load5=%.2f load15=%.2f\n",
           mode, input, bench_file_size(input), threads, parts, t->rows, t->fields, t->fieldBytes,
           t->hash, stop.wall - start.wall, stop.cpu - start.cpu, load.avg[0], load.avg[1],
           load.avg[2]);
}

/* ------------------------------------------------------------ the limit */

typedef struct ScanPart {
    int fd;
    long long begin;
    long long end;
    uint64_t lineFeeds;
    int failed;
} ScanPart;

static void *scan_part(void *arg) {
    ScanPart *part = (ScanPart *)arg;
    char *buffer = (char *)malloc(CHUNK);
    if (buffer == NULL) {
        part->failed = ENOMEM;
        return NULL;
    }
    uint64_t count = 0;
    for (long long at = part->begin; at < part->end;) {
        size_t want = (size_t)(part->end - at < CHUNK ? part->end - at : CHUNK);
        ssize_t got = pread(part->fd, buffer, want, (off_t)at);
        if (got <= 0) {
            part->failed = got < 0 ? errno : EIO;
            break;
        }
        for (const char *p = buffer, *end = buffer + got;
             (p = (const char *)memchr(p, '\n', (size_t)(end - p))) != NULL; ++p)
            ++count;
        at += got;
    }
    free(buffer);
    part->lineFeeds = count;
    return NULL;
}

/* Runs `work` on each of `count` records `size` bytes apart, one thread each;
 * 0 when every thread ran (each says itself whether its work failed). */
static int run_threads(void *(*work)(void *), void *records, size_t size, int count) {
    pthread_t *ids = (pthread_t *)calloc((size_t)count, sizeof *ids);
    if (ids == NULL)
        return ENOMEM;
    int started = 0, status = 0;
    for (; started < count; ++started) {
        status = pthread_create(&ids[started], NULL, work, (char *)records + size * started);
        if (status != 0)
            break;
    }
    for (int i = 0; i < started; ++i)
        pthread_join(ids[i], NULL);
    free(ids);
    return status;
}

static int scan(const char *input, int threads) {
    long long size = bench_file_size(input);
    ScanPart *parts = (ScanPart *)calloc((size_t)threads, sizeof *parts);
    if (size < 0 || parts == NULL) {
        fprintf(stderr, "bench_parallel: %s: %s\n", input, size < 0 ? strerror(errno) : "no memory");
        free(parts);
        return 1;
    }
    Load load = load_now();
    BenchClock start = bench_clock();
    int fd = open(input, O_RDONLY);
    if (fd < 0) {
        perror(input);
        free(parts);
        return 1;
    }
    for (int i = 0; i < threads; ++i) {
        parts[i].fd = fd;
        parts[i].begin = size * i / threads;
        parts[i].end = size * (i + 1) / threads;
    }
    int status = run_threads(scan_part, parts, sizeof *parts, threads);
    close(fd);
    BenchClock stop = bench_clock();
    PartTally t = {0, 0, 0, 0};
    for (int i = 0; i < threads && status == 0; ++i) {
        status = parts[i].failed;
        t.rows += parts[i].lineFeeds;
    }
    free(parts);
    if (status != 0) {
        fprintf(stderr, "bench_parallel: scan of %s: %s\n", input, strerror(status));
        return 1;
    }
    report("scan", input, threads, threads, &t, start, stop, load);
    return 0;
}

/* -------------------------------------------------- the output's own cost */

typedef struct WritePart {
    int fd;
    long long begin;
    long long end;
    int failed;
} WritePart;

static void *write_part(void *arg) {
    WritePart *part = (WritePart *)arg;
    char *buffer = (char *)malloc(CHUNK);
    if (buffer == NULL) {
        part->failed = ENOMEM;
        return NULL;
    }
    memset(buffer, 'x', CHUNK);
    for (long long at = part->begin; at < part->end;) {
        size_t want = (size_t)(part->end - at < CHUNK ? part->end - at : CHUNK);
        ssize_t put = pwrite(part->fd, buffer, want, (off_t)at);
        if (put <= 0) {
            part->failed = put < 0 ? errno : EIO;
            break;
        }
        at += put;
    }
    free(buffer);
    return NULL;
}

static int write_cap(const char *sized, int threads, const char *output) {
    long long size = bench_file_size(sized);
    WritePart *parts = (WritePart *)calloc((size_t)threads, sizeof *parts);
    if (size < 0 || parts == NULL) {
        fprintf(stderr, "bench_parallel: %s: %s\n", sized, size < 0 ? strerror(errno) : "no memory");
        free(parts);
        return 1;
    }
    Load load = load_now();
    BenchClock start = bench_clock();
    int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror(output);
        free(parts);
        return 1;
    }
    for (int i = 0; i < threads; ++i) {
        parts[i].fd = fd;
        parts[i].begin = size * i / threads;
        parts[i].end = size * (i + 1) / threads;
    }
    int status = run_threads(write_part, parts, sizeof *parts, threads);
    for (int i = 0; i < threads && status == 0; ++i)
        status = parts[i].failed;
    if (close(fd) != 0 && status == 0)
        status = errno;
    BenchClock stop = bench_clock();
    free(parts);
    if (status != 0) {
        fprintf(stderr, "bench_parallel: writing %s: %s\n", output, strerror(status));
        return 1;
    }
    PartTally t = {0, 0, 0, 0};
    report("write", output, threads, threads, &t, start, stop, load);
    return 0;
}

/* ------------------------------------------------------- the serial read */

static int read_rows(CsvParser *parser, PartTally *t) {
    const CsvRow *row;
    while ((row = CsvParser_getRowView(parser)) != NULL) {
        const size_t *lengths = CsvParser_getRowViewLengths(parser);
        if (lengths == NULL)
            return -1;
        tally_row(t, CsvParser_getFields(row), lengths, CsvParser_getNumFields(row));
    }
    const char *why = CsvParser_getErrorMessage(parser);
    return why != NULL && strcmp(why, CSV_ERROR_REACHED_EOF) == 0 ? 0 : -1;
}

static int serial(const char *input) {
    Load load = load_now();
    BenchClock start = bench_clock();
    CsvParser *parser = CsvParser_new(input, ",", 0);
    PartTally t = {0, 0, 0, 0};
    int status = parser == NULL ? -1 : read_rows(parser, &t);
    BenchClock stop = bench_clock();
    if (status != 0) {
        const char *why = parser != NULL ? CsvParser_getErrorMessage(parser) : "no parser";
        fprintf(stderr, "bench_parallel: serial read of %s stopped: %s\n", input,
                why != NULL ? why : "(no error text)");
    }
    CsvParser_destroy(parser);
    if (status != 0)
        return 1;
    report("serial", input, 1, 1, &t, start, stop, load);
    return 0;
}

static int usage(void) {
    fprintf(stderr, "usage: bench_parallel scan|view|prepass INPUT THREADS\n"
                    "       bench_parallel serial INPUT\n"
                    "       bench_parallel convert INPUT THREADS OUTPUT (0 threads: serial)\n"
                    "       bench_parallel write SIZED THREADS OUTPUT\n");
    return 2;
}

int main(int argc, char **argv) {
    if (argc < 3)
        return usage();
    const char *mode = argv[1];
    const char *input = argv[2];
    if (strcmp(mode, "serial") == 0)
        return serial(input);
    if (argc < 4)
        return usage();
    char *end;
    long threads = strtol(argv[3], &end, 10);
    if (*end != 0 || threads < 0 || threads > 1024 ||
        (threads == 0 && strcmp(mode, "convert") != 0))
        return usage();
    if (strcmp(mode, "scan") == 0)
        return scan(input, (int)threads);
    if (strcmp(mode, "write") == 0 && argc >= 5)
        return write_cap(input, (int)threads, argv[4]);
    return usage();
}
