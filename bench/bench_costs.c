/*
 * What some targets add to a reader's time, measured as the readers are (one
 * pinned core, CPU time, once per round):
 *
 *   bench_costs copy INPUT          a plain malloc and memcpy of the file's text
 *                                   (loaded before the clock starts) and its
 *                                   free: what string mode's copy costs at the
 *                                   least
 *   bench_costs write INPUT OUTPUT  fopen, fwrite of the file's bytes (loaded
 *                                   before the clock starts) in blocks of
 *                                   256 KiB, and fclose: what writing a
 *                                   conversion's output costs, given that
 *                                   output as INPUT
 *   bench_costs mallocs INPUT       what the row API must do for the file's
 *                                   rows besides finding them: found by the
 *                                   library before the clock starts, each row
 *                                   then gets a record, an array of 64 field
 *                                   pointers and a malloc'd copy of each field,
 *                                   the host looks at it and it is released as
 *                                   a host releases a row
 *
 * `--host full|light` is accepted, as run.sh passes it to every driver: the
 * host of the rows of `mallocs`; `copy` and `write` look at nothing. The
 * result line is bench_common.h's.
 */
#include "bench_common.h"

#include "CSV.h"

enum { WRITE_BLOCK = 256 * 1024 };

static int copy(const char *text, size_t size) {
    char *copy = (char *)malloc(size + 1);
    if (copy == NULL) {
        fprintf(stderr, "bench_costs: no memory for %zu bytes\n", size);
        return -1;
    }
    memcpy(copy, text, size + 1);
    /* Read a byte back, so that the copy cannot be left out. */
    volatile char last = copy[size / 2];
    (void)last;
    free(copy);
    return 0;
}

static int write_out(const char *text, size_t size, const char *output) {
    FILE *f = fopen(output, "wb");
    if (f == NULL) {
        perror(output);
        return -1;
    }
    int status = 0;
    for (size_t at = 0; at < size && status == 0;) {
        size_t n = size - at < WRITE_BLOCK ? size - at : WRITE_BLOCK;
        if (fwrite(text + at, 1, n, f) != n)
            status = -1;
        at += n;
    }
    if (fclose(f) != 0 || status != 0) {
        perror(output);
        return -1;
    }
    return 0;
}

/* The rows of a file as the library finds them: each row's field count, then
 * its fields' lengths, one after another. */
typedef struct FoundRows {
    uint32_t *counts;
    size_t used;
    size_t capacity;
    size_t longest;
} FoundRows;

static int found_put(FoundRows *f, uint32_t value) {
    if (f->used == f->capacity) {
        size_t capacity = f->capacity ? 2 * f->capacity : 1 << 20;
        uint32_t *grown = (uint32_t *)realloc(f->counts, capacity * sizeof *grown);
        if (grown == NULL)
            return -1;
        f->counts = grown;
        f->capacity = capacity;
    }
    f->counts[f->used++] = value;
    return 0;
}

static int find_rows(const char *input, FoundRows *f) {
    CsvParser *parser = CsvParser_new(input, ",", 0);
    const CsvRow *row;
    int status = parser == NULL ? -1 : 0;
    while (status == 0 && (row = CsvParser_getRowView(parser)) != NULL) {
        const size_t *lengths = CsvParser_getRowViewLengths(parser);
        int count = CsvParser_getNumFields(row);
        status = lengths == NULL ? -1 : found_put(f, (uint32_t)count);
        for (int i = 0; i < count && status == 0; ++i) {
            status = found_put(f, (uint32_t)lengths[i]);
            if (lengths[i] > f->longest)
                f->longest = lengths[i];
        }
    }
    CsvParser_destroy(parser);
    if (status != 0)
        fprintf(stderr, "bench_costs: could not find the rows of %s\n", input);
    return status;
}

static int make_rows(const FoundRows *f, const char *bytes, BenchTally *t) {
    for (size_t at = 0; at < f->used;) {
        int count = (int)f->counts[at++];
        char **row = (char **)malloc(2 * sizeof(char *));
        char **fields = (char **)malloc(64 * sizeof(char *));
        int capacity = 64;
        if (row == NULL || fields == NULL)
            return -1;
        for (int i = 0; i < count; ++i) {
            if (i == capacity) {
                char **grown = (char **)realloc(fields, (size_t)(capacity + 64) * sizeof *grown);
                if (grown == NULL)
                    return -1;
                fields = grown;
                capacity += 64;
            }
            size_t length = f->counts[at++];
            fields[i] = (char *)malloc(length + 1);
            if (fields[i] == NULL)
                return -1;
            memcpy(fields[i], bytes, length);
            fields[i][length] = 0;
        }
        row[0] = (char *)fields;
        bench_row(t, fields, count);
        for (int i = 0; i < count; ++i)
            free(fields[i]);
        free(fields);
        free(row);
    }
    return 0;
}

static int mallocs(const char *input) {
    FoundRows found = {NULL, 0, 0, 0};
    char *bytes = NULL;
    int status = find_rows(input, &found);
    if (status == 0) {
        bytes = (char *)malloc(found.longest + 1);
        status = bytes == NULL ? -1 : 0;
    }
    if (status == 0) {
        memset(bytes, 'x', found.longest + 1);
        BenchTally t = {0, 0, 0, 0};
        BenchClock start = bench_clock();
        status = make_rows(&found, bytes, &t);
        BenchClock stop = bench_clock();
        if (status == 0)
            bench_report("costs", "mallocs", input, &t, start, stop, bench_peak_rss_kib(), NULL);
    }
    free(bytes);
    free(found.counts);
    return status == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "--host") == 0) {
        if (strcmp(argv[2], "light") == 0)
            bench_host = BENCH_HOST_LIGHT;
        else if (strcmp(argv[2], "full") != 0)
            argc = 0;
        argc -= 2;
        argv += 2;
    }
    const int is_copy = argc == 3 && strcmp(argv[1], "copy") == 0;
    const int is_write = argc == 4 && strcmp(argv[1], "write") == 0;
    if (argc == 3 && strcmp(argv[1], "mallocs") == 0)
        return mallocs(argv[2]);
    if (!is_copy && !is_write) {
        fprintf(stderr, "usage: bench_costs [--host full] copy INPUT\n"
                        "       bench_costs [--host full] write INPUT OUTPUT\n"
                        "       bench_costs [--host full|light] mallocs INPUT\n");
        return 2;
    }
    size_t size;
    char *text = bench_load(argv[2], &size);
    if (text == NULL) {
        perror(argv[2]);
        return 1;
    }
    BenchClock start = bench_clock();
    int status = is_copy ? copy(text, size) : write_out(text, size, argv[3]);
    BenchClock stop = bench_clock();
    long rss = bench_peak_rss_kib();
    free(text);
    if (status != 0)
        return 1;
    BenchTally t = {0, 0, 0, 0};
    bench_report("costs", argv[1], argv[2], &t, start, stop, rss, NULL);
    return 0;
}
