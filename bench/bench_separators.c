/*
 * The separator pass: a measure of how fast the bare technique of the SIMD CSV
 * scanners goes on this machine, as a peer for the readers. It finds every
 * field end and row end with vector masks, 64 bytes at a time (see
 * separators_scan.h: quote, delimiter and line-feed masks; the quoted regions
 * from the prefix XOR of the quote mask by a carry-less multiply, carried from
 * block to block; the separators outside them flattened into an index array a
 * few branches per 64 bytes), and does nothing else.
 *
 * It is NOT a CSV reader: a quote anywhere toggles the quoted state (a quote
 * after data in an unquoted field starts a quoted region), a carriage return
 * is data (the last field of a CRLF row keeps it), a NUL is data, the quotes
 * around a field and the doubled quotes in it stay in the field, and a text
 * that ends inside quotes is not an error. On well-formed input with LF row
 * ends it finds the readers' rows and fields; their bytes equal the readers'
 * only where no field is quoted (the "num" input).
 *
 *   bench_separators [--host full|light|none] file INPUT
 *       read() in 64 KiB chunks into a buffer (as libcsv reads; the pass's
 *       fastest: read in the library's 256 KiB and scanned in slices of 64
 *       KiB, it took 1.4-1.6 times the CPU time on short fields, the bytes
 *       no longer in the cache the kernel's copy left them in), each chunk
 *       scanned as far as its whole 64-byte blocks go, the quote state and
 *       the unfinished field carried to the next
 *   bench_separators [--host full|light|none] string INPUT
 *       over the file's text, loaded before the clock starts, in slices of
 *       64 KiB (so that the index array stays in the cache); no copy
 *
 * Hosts: full and light as for every driver (bench_common.h); none looks at no
 * field: `fields` counts the indexes (every field end and row end), `rows` is
 * 0 and `sum` folds in the last index of each slice, so that the pass cannot
 * be left out. The kernel is chosen at run time: AVX2 (with BMI1, POPCNT and
 * PCLMUL) where __builtin_cpu_supports finds them, SSE2 otherwise, or the one
 * BENCH_SEPARATORS_KERNEL names (avx2 or sse2); the result line ends with
 * kernel=NAME.
 *
 *   bench_separators check
 *       checks both kernels (the AVX2 one where the processor has it) and
 *       both modes against the same rules read one byte at a time; run.sh
 *       runs it before the rounds
 */
#include "bench_common.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#if !defined(__x86_64__)
#error "the separator pass is written for x86-64"
#endif
#include <immintrin.h>

#define SEP_SUFFIX avx2
#define SEP_AVX2 1
#define SEP_TARGET __attribute__((target("avx2,bmi,popcnt,pclmul")))
#include "separators_scan.h"
#undef SEP_SUFFIX
#undef SEP_AVX2
#undef SEP_TARGET

#define SEP_SUFFIX sse2
#define SEP_AVX2 0
#define SEP_TARGET
#include "separators_scan.h"
#undef SEP_SUFFIX
#undef SEP_AVX2
#undef SEP_TARGET

typedef size_t (*SepScan)(const unsigned char *p, size_t blocks, uint64_t *inside, uint32_t *out);

static SepScan sep_scan;
static const char *sep_kernel = "none";

static int sep_choose_kernel(void) {
    const char *forced = getenv("BENCH_SEPARATORS_KERNEL");
    __builtin_cpu_init();
    int avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul");
    if (forced != NULL && strcmp(forced, "sse2") == 0)
        avx2 = 0;
    else if (forced != NULL && strcmp(forced, "avx2") == 0 && !avx2) {
        fprintf(stderr, "bench_separators: this processor lacks AVX2, BMI1, POPCNT or PCLMUL\n");
        return -1;
    } else if (forced != NULL && forced[0] != 0 && strcmp(forced, "avx2") != 0) {
        fprintf(stderr, "bench_separators: BENCH_SEPARATORS_KERNEL is avx2 or sse2\n");
        return -1;
    }
    sep_scan = avx2 ? sep_scan_avx2 : sep_scan_sse2;
    sep_kernel = avx2 ? "avx2" : "sse2";
    return 0;
}

/* Bytes per slice (string mode) and per read (file mode). */
enum { kSlice = 64 * 1024, kChunk = 64 * 1024 };
/* Entries past the last index the flattening may write. */
enum { kIndexSlack = 16 };

/* Scans `size` bytes from p (the bytes past the last whole block copied into
 * a block of zeros first: a zero is no separator); the indexes go to out. */
static size_t sep_scan_all(const unsigned char *p, size_t size, uint64_t *inside, uint32_t *out) {
    size_t blocks = size / 64;
    size_t n = sep_scan(p, blocks, inside, out);
    size_t rest = size % 64;
    if (rest != 0) {
        unsigned char last[64];
        memset(last, 0, sizeof last);
        memcpy(last, p + 64 * blocks, rest);
        size_t m = sep_scan(last, 1, inside, out + n);
        for (size_t i = 0; i < m; ++i)
            out[n + i] += (uint32_t)(64 * blocks);
        n += m;
    }
    return n;
}

/* The hosts over the indexes of a scan from `base`; each returns where the
 * next field begins. */
static const unsigned char *host_full(BenchTally *t, const unsigned char *start,
                                      const unsigned char *base, const uint32_t *idx, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char *end = base + idx[i];
        bench_field(t, (const char *)start, (size_t)(end - start));
        t->rows += *end == '\n';
        start = end + 1;
    }
    return start;
}

static const unsigned char *host_light(BenchTally *t, const unsigned char *start,
                                       const unsigned char *base, const uint32_t *idx, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char *end = base + idx[i];
        size_t length = (size_t)(end - start);
        /* start is readable even when the field is empty: it is the separator. */
        bench_field_light(t, length, (unsigned char)(*start & -(int)(length != 0)));
        t->rows += *end == '\n';
        start = end + 1;
    }
    return start;
}

static const unsigned char *host_none(BenchTally *t, const unsigned char *start,
                                      const unsigned char *base, const uint32_t *idx, size_t n) {
    (void)base;
    t->fields += n;
    if (n != 0)
        t->sum = bench_mix(t->sum, idx[n - 1]);
    return start;
}

typedef const unsigned char *(*SepHost)(BenchTally *, const unsigned char *, const unsigned char *,
                                        const uint32_t *, size_t);

static SepHost sep_host(void) {
    return bench_host == BENCH_HOST_LIGHT  ? host_light
           : bench_host == BENCH_HOST_NONE ? host_none
                                           : host_full;
}

/* A text that does not end with a row end has one more field and row: the
 * bytes after the last separator, or an empty field after a last delimiter.
 * `last` is the text's last byte. */
static void sep_last_field(BenchTally *t, const unsigned char *start, const unsigned char *end,
                           unsigned char last) {
    if (bench_host == BENCH_HOST_NONE || (start == end && last != ','))
        return;
    size_t length = (size_t)(end - start);
    if (bench_host == BENCH_HOST_LIGHT)
        bench_field_light(t, length, length != 0 ? *start : 0);
    else
        bench_field(t, (const char *)start, length);
    t->rows++;
}

static int read_text(const char *text, size_t size, BenchTally *t, double *copyMs) {
    (void)copyMs; /* the pass reads the caller's text in place */
    uint32_t *idx = (uint32_t *)malloc((kSlice + kIndexSlack) * sizeof(uint32_t));
    if (idx == NULL)
        return -1;
    SepHost host = sep_host();
    const unsigned char *p = (const unsigned char *)text;
    const unsigned char *end = p + size;
    const unsigned char *start = p;
    uint64_t inside = 0;
    while (p < end) {
        size_t n = (size_t)(end - p) < kSlice ? (size_t)(end - p) : kSlice;
        size_t count = sep_scan_all(p, n, &inside, idx);
        start = host(t, start, p, idx, count);
        p += n;
    }
    if (size != 0)
        sep_last_field(t, start, end, (unsigned char)text[size - 1]);
    free(idx);
    return 0;
}

static int read_file(const char *input, BenchTally *t) {
    int fd = open(input, O_RDONLY);
    if (fd < 0) {
        perror(input);
        return -1;
    }
    size_t capacity = 2 * kChunk;
    unsigned char *buffer = (unsigned char *)malloc(capacity);
    uint32_t *idx = (uint32_t *)malloc((capacity + kIndexSlack) * sizeof(uint32_t));
    SepHost host = sep_host();
    uint64_t inside = 0;
    size_t have = 0;    /* bytes in the buffer */
    size_t scanned = 0; /* of which scanned (whole blocks) */
    size_t start = 0;   /* where the unfinished field begins */
    int status = buffer != NULL && idx != NULL ? 0 : -1;
    unsigned char lastByte = '\n';
    while (status == 0) {
        if (capacity - have < kChunk) {
            /* The unfinished field fills the buffer: make room for a chunk. */
            unsigned char *grown = (unsigned char *)realloc(buffer, capacity * 2);
            uint32_t *grownIdx =
                (uint32_t *)realloc(idx, (capacity * 2 + kIndexSlack) * sizeof(uint32_t));
            if (grown != NULL)
                buffer = grown;
            if (grownIdx != NULL)
                idx = grownIdx;
            if (grown == NULL || grownIdx == NULL) {
                status = -1;
                break;
            }
            capacity *= 2;
        }
        ssize_t got = read(fd, buffer + have, kChunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror(input);
            status = -1;
            break;
        }
        if (got == 0) {
            /* The end: the bytes short of a block, then a last field. */
            size_t count = sep_scan_all(buffer + scanned, have - scanned, &inside, idx);
            const unsigned char *next = host(t, buffer + start, buffer + scanned, idx, count);
            sep_last_field(t, next, buffer + have, lastByte);
            break;
        }
        have += (size_t)got;
        lastByte = buffer[have - 1];
        size_t blocks = (have - scanned) / 64;
        size_t count = sep_scan(buffer + scanned, blocks, &inside, idx);
        const unsigned char *next = host(t, buffer + start, buffer + scanned, idx, count);
        scanned += 64 * blocks;
        if (bench_host != BENCH_HOST_NONE)
            start = (size_t)(next - buffer);
        else
            start = scanned; /* nothing looks back at a field */
        /* Keep the unfinished field and the bytes short of a block. */
        memmove(buffer, buffer + start, have - start);
        have -= start;
        scanned -= start;
        start = 0;
    }
    free(idx);
    free(buffer);
    close(fd);
    return status;
}

/* The check (`bench_separators check`): the scan of each kernel this
 * processor runs and both modes against the same rules read one byte at a
 * time, over texts made to break it: quotes across block, slice and chunk
 * ends, fields longer than the file buffer, texts ending in or out of quotes,
 * after a delimiter or a line feed or neither. */
static size_t sep_scan_bytes(const unsigned char *p, size_t size, uint32_t *out) {
    size_t n = 0;
    int quoted = 0;
    for (size_t i = 0; i < size; ++i) {
        if (p[i] == '"')
            quoted = !quoted;
        else if (!quoted && (p[i] == ',' || p[i] == '\n'))
            out[n++] = (uint32_t)i;
    }
    return n;
}

static uint64_t sep_check_next(uint64_t *state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/* A text of `size` bytes of kind `kind`: 0 dense separators and quotes,
 * 1 short fields, 2 one quoted field as long as the text. */
static void sep_check_text(unsigned char *p, size_t size, int kind, uint64_t *state) {
    static const unsigned char dense[] = {'a', ',', '\n', '"', '\r', 0, ' ', ','};
    for (size_t i = 0; i < size; ++i) {
        uint64_t r = sep_check_next(state);
        if (kind == 0)
            p[i] = dense[r % sizeof dense];
        else if (kind == 1)
            p[i] = r % 5 == 0 ? ',' : r % 23 == 0 ? '\n' : r % 31 == 0 ? '"' : 'x';
        else
            p[i] = r % 7 == 0 ? ',' : r % 11 == 0 ? '\n' : r % 97 == 0 ? '"' : 'y';
    }
    if (kind == 2 && size > 2) {
        /* Quote pairs only: the whole text one quoted field but for its end. */
        for (size_t i = 0; i < size; ++i)
            if (p[i] == '"')
                p[i] = 'q';
        p[0] = '"';
        p[size - 2] = '"';
    }
}

static int sep_same_tally(const BenchTally *a, const BenchTally *b) {
    return a->rows == b->rows && a->fields == b->fields && a->fieldBytes == b->fieldBytes &&
           a->sum == b->sum;
}

static int sep_check(void) {
    static const size_t sizes[] = {0,     1,     2,     63,     64,     65,     127,    128,   1000,
                                   65535, 65536, 65537, 131071, 131072, 131073, 200003, 300000};
    static const unsigned char ends[] = {'x', ',', '\n', '"'};
    const size_t kMax = 300000;
    unsigned char *text = (unsigned char *)malloc(kMax + 1);
    uint32_t *want = (uint32_t *)malloc((kMax + kIndexSlack) * sizeof(uint32_t));
    uint32_t *got = (uint32_t *)malloc((kMax + kIndexSlack) * sizeof(uint32_t));
    char path[] = "/tmp/bench_separators_check.XXXXXX";
    int fd = mkstemp(path);
    if (text == NULL || want == NULL || got == NULL || fd < 0) {
        perror("bench_separators check");
        return 1;
    }
    close(fd);
    __builtin_cpu_init();
    int avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul");
    SepScan kernels[2] = {sep_scan_sse2, sep_scan_avx2};
    uint64_t state = 20241225;
    unsigned long cases = 0;
    int failed = 0;
    for (size_t s = 0; s < sizeof sizes / sizeof sizes[0] && !failed; ++s) {
        for (int kind = 0; kind < 3 && !failed; ++kind) {
            for (size_t e = 0; e < sizeof ends && !failed; ++e) {
                size_t size = sizes[s];
                sep_check_text(text, size, kind, &state);
                if (size > 0)
                    text[size - 1] = ends[e];
                text[size] = 0;
                size_t n = sep_scan_bytes(text, size, want);
                /* The expected tally of each host, from the indexes. */
                BenchTally expect[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
                for (int h = 0; h < 2; ++h) {
                    bench_host = h == 0 ? BENCH_HOST_FULL : BENCH_HOST_LIGHT;
                    const unsigned char *start =
                        (h == 0 ? host_full : host_light)(&expect[h], text, text, want, n);
                    if (size != 0)
                        sep_last_field(&expect[h], start, text + size, text[size - 1]);
                }
                FILE *f = fopen(path, "wb");
                if (f == NULL || fwrite(text, 1, size, f) != size || fclose(f) != 0) {
                    perror(path);
                    failed = 1;
                    break;
                }
                for (int k = 0; k <= avx2 && !failed; ++k) {
                    sep_scan = kernels[k];
                    uint64_t inside = 0;
                    size_t m = sep_scan_all(text, size, &inside, got);
                    if (m != n || memcmp(got, want, n * sizeof(uint32_t)) != 0) {
                        fprintf(stderr,
                                "bench_separators check: %s scan of %zu bytes (kind %d, "
                                "last byte %d): %zu indexes, the bytewise scan %zu\n",
                                k ? "avx2" : "sse2", size, kind, ends[e], m, n);
                        failed = 1;
                    }
                    for (int h = 0; h < 2 && !failed; ++h) {
                        bench_host = h == 0 ? BENCH_HOST_FULL : BENCH_HOST_LIGHT;
                        BenchTally a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
                        if (read_text((const char *)text, size, &a, NULL) != 0 ||
                            read_file(path, &b) != 0 || !sep_same_tally(&a, &expect[h]) ||
                            !sep_same_tally(&b, &expect[h])) {
                            fprintf(stderr,
                                    "bench_separators check: %s, %s host, %zu bytes (kind %d, "
                                    "last byte %d): string mode %" PRIu64 " rows %" PRIu64
                                    " fields, file mode %" PRIu64 " rows %" PRIu64
                                    " fields, expected %" PRIu64 " rows %" PRIu64 " fields\n",
                                    k ? "avx2" : "sse2", bench_host_names[bench_host], size, kind,
                                    ends[e], a.rows, a.fields, b.rows, b.fields, expect[h].rows,
                                    expect[h].fields);
                            failed = 1;
                        }
                    }
                    cases++;
                }
            }
        }
    }
    unlink(path);
    free(text);
    free(want);
    free(got);
    bench_host = BENCH_HOST_FULL;
    if (failed)
        return 1;
    printf("bench_separators check: %lu cases agree with the bytewise scan (kernels: sse2%s)\n",
           cases, avx2 ? ", avx2" : "");
    return 0;
}

static const char *note(void) {
    static char text[32];
    snprintf(text, sizeof text, "kernel=%s", sep_kernel);
    return text;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "check") == 0)
        return sep_check();
    if (sep_choose_kernel() != 0)
        return 1;
    const BenchDriver driver = {"separators", read_file, read_text, NULL, note, 1};
    return bench_main(argc, argv, &driver);
}
