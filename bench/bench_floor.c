/*
 * The cost floor of the row API: no quote logic at all, rows split at line
 * feeds and fields at commas with memchr, a carriage return before a line feed
 * dropped, and exactly the allocations the API makes a reader do: a row
 * record, a field array of 64 entries (grown by 64), and a fresh NUL-terminated
 * malloc block per field, all released as a host releases a row. Its fields
 * equal the library's only on input whose quoted fields hold no comma, line
 * feed or quote (the "num" input). Either host of bench_common.h.
 *
 *   bench_floor file INPUT     fread into a 64 KiB buffer (grown for a longer line)
 *   bench_floor string INPUT   over the file's text, loaded before the clock
 *                              starts; the private copy a string-mode parser
 *                              must make of it is timed, as for the library,
 *                              and made the same way
 */
#include "bench_common.h"

#include <sys/mman.h>

typedef struct FloorRow {
    char **fields;
    int numFields;
} FloorRow;

static int emit_row(const char *p, size_t n, BenchTally *t) {
    if (n > 0 && p[n - 1] == '\r')
        n--;
    FloorRow *row = (FloorRow *)malloc(sizeof(FloorRow));
    if (row == NULL)
        return -1;
    row->fields = (char **)malloc(64 * sizeof(char *));
    row->numFields = 0;
    int capacity = 64;
    if (row->fields == NULL) {
        free(row);
        return -1;
    }
    const char *end = p + n;
    for (;;) {
        const char *comma = (const char *)memchr(p, ',', (size_t)(end - p));
        size_t length = comma ? (size_t)(comma - p) : (size_t)(end - p);
        if (row->numFields == capacity) {
            char **grown = (char **)realloc(row->fields, (size_t)(capacity + 64) * sizeof(char *));
            if (grown == NULL)
                return -1;
            row->fields = grown;
            capacity += 64;
        }
        char *field = (char *)malloc(length + 1);
        if (field == NULL)
            return -1;
        memcpy(field, p, length);
        field[length] = 0;
        row->fields[row->numFields++] = field;
        if (comma == NULL)
            break;
        p = comma + 1;
    }
    bench_row(t, row->fields, row->numFields);
    for (int i = 0; i < row->numFields; ++i)
        free(row->fields[i]);
    free(row->fields);
    free(row);
    return 0;
}

static int split_text(const char *text, size_t size, BenchTally *t) {
    const char *p = text;
    const char *end = text + size;
    while (p < end) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        size_t n = nl ? (size_t)(nl - p) : (size_t)(end - p);
        if (emit_row(p, n, t) != 0)
            return -1;
        p += n + 1;
    }
    return 0;
}

static int split_file(const char *input, BenchTally *t) {
    FILE *f = fopen(input, "rb");
    if (f == NULL)
        return -1;
    size_t capacity = 65536;
    char *buffer = (char *)malloc(capacity);
    size_t have = 0;
    size_t pos = 0;
    int eof = 0;
    int status = buffer == NULL ? -1 : 0;
    while (status == 0) {
        const char *nl = (const char *)memchr(buffer + pos, '\n', have - pos);
        if (nl != NULL) {
            size_t n = (size_t)(nl - (buffer + pos));
            status = emit_row(buffer + pos, n, t);
            pos += n + 1;
            continue;
        }
        if (eof) {
            if (pos < have)
                status = emit_row(buffer + pos, have - pos, t);
            break;
        }
        memmove(buffer, buffer + pos, have - pos);
        have -= pos;
        pos = 0;
        if (have == capacity) {
            char *grown = (char *)realloc(buffer, capacity * 2);
            if (grown == NULL) {
                status = -1;
                break;
            }
            buffer = grown;
            capacity *= 2;
        }
        size_t n = fread(buffer + have, 1, capacity - have, f);
        if (n == 0)
            eof = 1;
        have += n;
    }
    free(buffer);
    fclose(f);
    return status;
}

/* The private copy of the text, made the cheapest way known: a large text
 * goes into pages mapped and faulted in at once, a small one into malloc. */
static char *copy_text(const char *text, size_t size, int *mapped) {
    *mapped = 0;
#if defined(MAP_POPULATE)
    if (size + 1 >= (size_t)1 << 20) {
        void *pages = mmap(NULL, size + 1, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (pages != MAP_FAILED) {
            memcpy(pages, text, size + 1);
            *mapped = 1;
            return (char *)pages;
        }
    }
#endif
    char *copy = (char *)malloc(size + 1);
    if (copy != NULL)
        memcpy(copy, text, size + 1);
    return copy;
}

static void release_text(char *copy, size_t size, int mapped) {
    if (mapped)
        munmap(copy, size + 1);
    else
        free(copy);
}

static int read_file(const char *input, BenchTally *t) {
    if (split_file(input, t) == 0)
        return 0;
    fprintf(stderr, "bench_floor: splitting %s failed\n", input);
    return -1;
}

/* The API copies the text first; the floor makes the same copy the same way. */
static int read_text(const char *text, size_t size, BenchTally *t, double *copyMs) {
    double start = bench_cpu_ms();
    int mapped;
    char *copy = copy_text(text, size, &mapped);
    if (copy == NULL)
        return -1;
    *copyMs = bench_cpu_ms() - start;
    int status = split_text(copy, size, t);
    release_text(copy, size, mapped);
    if (status != 0)
        fprintf(stderr, "bench_floor: splitting the text failed\n");
    return status;
}

int main(int argc, char **argv) {
    const BenchDriver driver = {"floor", read_file, read_text, NULL, NULL, 0};
    return bench_main(argc, argv, &driver);
}
