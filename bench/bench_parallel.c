/*
 * Many cores on one file: the machine's limit and the library's parallel
 * calls, each timed by the wall clock (a speed-up is a matter of elapsed
 * time; CPU time grows with the threads), with the load average beside it.
 *
 *   bench_parallel scan INPUT THREADS     the trivial parallel scan, the limit:
 *                                         THREADS parts of equal size, one
 *                                         POSIX thread each, pread in 64 KiB
 *                                         chunks and memchr counting LFs
 *   bench_parallel compute INPUT THREADS  the machine's limit for work bound
 *                                         by the cores, not by memory: the
 *                                         same THREADS parts, each thread a
 *                                         loop of register-only arithmetic,
 *                                         a fixed number of steps per byte
 *                                         of its part, reading nothing
 *   bench_parallel serial INPUT           CsvParser_new + CsvParser_getRowView,
 *                                         one thread: the rows every parallel
 *                                         read must find
 *   bench_parallel view INPUT THREADS     the split into THREADS row-aligned
 *                                         parts (timed), then one thread per
 *                                         part reading it through the view
 *   bench_parallel queue INPUT THREADS    the split into 4 x THREADS parts
 *                                         (timed), which THREADS threads take
 *                                         in turn, the next part to whichever
 *                                         thread is free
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

/* 64 KiB chunks: the copy out of the page cache stays in the core's L2 cache.
 * With 1 MiB chunks it spills, and one thread's scan falls from about 4.5 to
 * about 2 GB/s here: a limit too low. */
enum { CHUNK = 1 << 16 };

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

static void report(const char *mode, const char *input, int threads, int parts, const PartTally *t,
                   BenchClock start, BenchClock stop, Load load, const char *extra) {
    printf("driver=parallel mode=%s input=%s bytes=%lld threads=%d parts=%d rows=%" PRIu64
           " fields=%" PRIu64 " fieldbytes=%" PRIu64 " sum=%016" PRIx64
           " wall_ms=%.3f cpu_ms=%.3f load1=%.2f load5=%.2f load15=%.2f%s%s\n",
           mode, input, bench_file_size(input), threads, parts, t->rows, t->fields, t->fieldBytes,
           t->hash, stop.wall - start.wall, stop.cpu - start.cpu, load.avg[0], load.avg[1],
           load.avg[2], extra != NULL ? " " : "", extra != NULL ? extra : "");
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

/* One step of the compute limit for every COMPUTE_BYTES bytes of a part:
 * eight independent lanes of shifts, xors and adds, kept in registers, which
 * a core runs several at a time, as it runs a parser's work. */
enum { COMPUTE_BYTES = 8 };

static void *compute_part(void *arg) {
    ScanPart *part = (ScanPart *)arg;
    uint64_t lane[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (long long steps = (part->end - part->begin) / COMPUTE_BYTES; steps > 0; --steps) {
        for (int k = 0; k < 8; ++k)
            lane[k] += (lane[k] >> 3) ^ (uint64_t)k;
        __asm__ volatile(""
                         : "+r"(lane[0]), "+r"(lane[1]), "+r"(lane[2]), "+r"(lane[3]),
                           "+r"(lane[4]), "+r"(lane[5]), "+r"(lane[6]), "+r"(lane[7]));
    }
    uint64_t sum = 0;
    for (int k = 0; k < 8; ++k)
        sum ^= lane[k];
    part->lineFeeds = sum; /* kept, so that the loop cannot be left out */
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

static int scan(const char *mode, const char *input, int threads) {
    long long size = bench_file_size(input);
    ScanPart *parts = (ScanPart *)calloc((size_t)threads, sizeof *parts);
    if (size < 0 || parts == NULL) {
        fprintf(stderr, "bench_parallel: %s: %s\n", input,
                size < 0 ? strerror(errno) : "no memory");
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
    const int computes = strcmp(mode, "compute") == 0;
    int status = run_threads(computes ? compute_part : scan_part, parts, sizeof *parts, threads);
    close(fd);
    BenchClock stop = bench_clock();
    PartTally t = {0, 0, 0, 0};
    for (int i = 0; i < threads && status == 0; ++i) {
        status = parts[i].failed;
        if (computes)
            t.hash ^= parts[i].lineFeeds;
        else
            t.rows += parts[i].lineFeeds;
    }
    free(parts);
    if (status != 0) {
        fprintf(stderr, "bench_parallel: %s of %s: %s\n", mode, input, strerror(status));
        return 1;
    }
    report(mode, input, threads, threads, &t, start, stop, load, NULL);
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
        fprintf(stderr, "bench_parallel: %s: %s\n", sized,
                size < 0 ? strerror(errno) : "no memory");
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
    report("write", output, threads, threads, &t, start, stop, load, NULL);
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
    report("serial", input, 1, 1, &t, start, stop, load, NULL);
    return 0;
}

/* ---------------------------------------------- the library's parallel read */

/* The split of `input` into `parts` parts on `threads` threads; NULL, having
 * said why, when it failed. */
static CsvSplit *split_file(const char *input, int parts, int threads) {
    CsvSplit *split = CsvSplit_newFromFile(input, ",", 0, 0, parts);
    if (split != NULL && CsvSplit_scan(split, threads) == 0)
        return split;
    const char *why = split != NULL ? CsvSplit_getErrorMessage(split) : CSV_ERROR_OUT_OF_MEMORY;
    fprintf(stderr, "bench_parallel: the split of %s failed: %s\n", input,
            why != NULL ? why : "(no error text)");
    CsvSplit_destroy(split);
    return NULL;
}

typedef struct ViewPart {
    const CsvSplit *split;
    int index;
    PartTally tally;
    int failed;
    char why[256];
} ViewPart;

static void *view_part(void *arg) {
    ViewPart *part = (ViewPart *)arg;
    CsvParser *parser = CsvParser_newPart(part->split, part->index);
    if (parser == NULL || read_rows(parser, &part->tally) != 0) {
        const char *why = parser != NULL ? CsvParser_getErrorMessage(parser) : "no parser";
        snprintf(part->why, sizeof part->why, "%s", why != NULL ? why : "(no error text)");
        part->failed = 1;
    }
    CsvParser_destroy(parser);
    return NULL;
}

/* The parts, and the next one to take: shared by the threads. */
typedef struct PartQueue {
    ViewPart *parts;
    int count;
    int next; /* taken with an atomic add */
} PartQueue;

/* A thread's work: its record is a pointer to the queue all threads share. */
static void *take_parts(void *arg) {
    PartQueue *queue = *(PartQueue **)arg;
    for (;;) {
        int i = __atomic_fetch_add(&queue->next, 1, __ATOMIC_RELAXED);
        if (i >= queue->count)
            return NULL;
        view_part(&queue->parts[i]);
    }
}

/* The split of `input` into `per_thread` parts a thread (timed), then
 * `threads` threads taking them in turn, each the next part as it finishes
 * one, and the parts' tallies combined in row order. */
static int read_parts(const char *mode, const char *input, int threads, int per_thread) {
    Load load = load_now();
    BenchClock start = bench_clock();
    CsvSplit *split = split_file(input, threads * per_thread, threads);
    if (split == NULL)
        return 1;
    int count = CsvSplit_getPartCount(split);
    ViewPart *parts = (ViewPart *)calloc((size_t)count, sizeof *parts);
    int workers = threads < count ? threads : count;
    PartQueue shared = {parts, count, 0};
    PartQueue **queues = (PartQueue **)calloc((size_t)workers, sizeof *queues);
    int status = parts == NULL || queues == NULL ? ENOMEM : 0;
    for (int i = 0; i < count && status == 0; ++i) {
        parts[i].split = split;
        parts[i].index = i;
    }
    for (int i = 0; i < workers && status == 0; ++i)
        queues[i] = &shared;
    if (status == 0)
        status = run_threads(take_parts, queues, sizeof *queues, workers);
    free(queues);
    PartTally t = {0, 0, 0, 0};
    for (int i = 0; i < count && status == 0; ++i) {
        if (parts[i].failed) {
            fprintf(stderr, "bench_parallel: part %d of %s stopped: %s\n", i, input, parts[i].why);
            status = -1;
        }
        tally_append(&t, &parts[i].tally);
    }
    CsvSplit_destroy(split);
    BenchClock stop = bench_clock();
    free(parts);
    if (status > 0)
        fprintf(stderr, "bench_parallel: %s of %s: %s\n", mode, input, strerror(status));
    if (status != 0)
        return 1;
    report(mode, input, threads, count, &t, start, stop, load, NULL);
    return 0;
}

/* More parts than threads, taken in turn: a part goes to whichever thread is
 * free. The cores of a shared machine do not run at one speed (here one core's
 * serial read of the same 100 MB took from 118 to 212 ms over a minute), and
 * with one part a thread the slowest core sets the time. */
enum { QUEUE_PARTS_PER_THREAD = 4 };

/* The split alone: its creation (the header's read) and its scan. The scan
 * uses no more threads than there are pieces; the rate per core is of those.
 * At least two parts, so that one thread scans too (a split of one part has
 * nothing to scan): the first part's span, all that two parts need. */
static int prepass(const char *input, int threads) {
    Load load = load_now();
    BenchClock start = bench_clock();
    CsvSplit *split = split_file(input, threads < 2 ? 2 : threads, threads);
    BenchClock stop = bench_clock();
    if (split == NULL)
        return 1;
    int pieces = CsvSplit_getPieceCount(split);
    int parts = CsvSplit_getPartCount(split);
    CsvSplit_destroy(split);
    char extra[64];
    snprintf(extra, sizeof extra, "scan_threads=%d", pieces < threads ? pieces : threads);
    PartTally t = {0, 0, 0, 0};
    report("prepass", input, threads, parts, &t, start, stop, load, extra);
    return 0;
}

/* The conversion on `threads` threads, or the serial call for 0. */
static int convert(const char *input, int threads, const char *output) {
    char status[32] = "";
    char reason[512] = "";
    Load load = load_now();
    BenchClock start = bench_clock();
    int code = threads == 0 ? parseCSVFileToFileWithOptions(output, input, ",", 0, status, reason,
                                                            (int)sizeof reason)
                            : parseCSVFileToFileParallel(output, input, ",", 0, threads, status,
                                                         reason, (int)sizeof reason);
    BenchClock stop = bench_clock();
    if (code != 0 || strcmp(status, "Success!") != 0) {
        fprintf(stderr, "bench_parallel: the conversion of %s gave %d, %s: %s\n", input, code,
                status, reason);
        return 1;
    }
    char extra[64];
    snprintf(extra, sizeof extra, "outbytes=%lld", bench_file_size(output));
    PartTally t = {0, 0, 0, 0};
    report(threads == 0 ? "convert-serial" : "convert", input, threads == 0 ? 1 : threads,
           threads == 0 ? 1 : threads, &t, start, stop, load, extra);
    return 0;
}

static int usage(void) {
    fprintf(stderr, "usage: bench_parallel scan|compute|view|queue|prepass INPUT THREADS\n"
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
    if (strcmp(mode, "scan") == 0 || strcmp(mode, "compute") == 0)
        return scan(mode, input, (int)threads);
    if (strcmp(mode, "view") == 0)
        return read_parts("view", input, (int)threads, 1);
    if (strcmp(mode, "queue") == 0)
        return read_parts("queue", input, (int)threads, QUEUE_PARTS_PER_THREAD);
    if (strcmp(mode, "prepass") == 0)
        return prepass(input, (int)threads);
    if (strcmp(mode, "convert") == 0 && argc >= 5)
        return convert(input, (int)threads, argv[4]);
    if (strcmp(mode, "write") == 0 && argc >= 5)
        return write_cap(input, (int)threads, argv[4]);
    return usage();
}
