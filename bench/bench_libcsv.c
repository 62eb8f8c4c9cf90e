/*
 * libcsv (Debian's libcsv-dev) in two forms, built from this one file:
 *
 *   bench_libcsv       the same host work as bench_csv: each field a fresh
 *                      NUL-terminated malloc block, collected in a field array
 *                      of 64 entries per row (grown by 64), the row looked at,
 *                      then everything released
 *   bench_libcsv_view  (BENCH_VIEW) libcsv's zero-copy path, against the row
 *                      view: each field looked at where the field callback
 *                      hands it over (pointer and length), nothing copied
 *
 * Either host of bench_common.h (`--host light`: each field's length and
 * first byte). Strict mode is off and no bytes are trimmed, so well-formed
 * input gives the same fields as the library.
 *
 *   bench_libcsv[_view] file INPUT     csv_parse over 64 KiB chunks from fread
 *   bench_libcsv[_view] string INPUT   one csv_parse over the file's text,
 *                                      loaded before the clock starts
 */
#include "bench_common.h"

#include <csv.h>

typedef struct Collector {
    char **fields;
    int count;
    int capacity;
    int failed;
    BenchTally tally;
} Collector;

#ifdef BENCH_VIEW
#define DRIVER_NAME "libcsv-view"

static void on_field(void *data, size_t length, void *context) {
    Collector *c = (Collector *)context;
    bench_field_span(&c->tally, (const char *)data, length);
}

static void on_row(int terminator, void *context) {
    (void)terminator;
    ((Collector *)context)->tally.rows++;
}
#else
#define DRIVER_NAME "libcsv"

static void on_field(void *data, size_t length, void *context) {
    Collector *c = (Collector *)context;
    if (c->fields == NULL) {
        c->fields = (char **)malloc(64 * sizeof(char *));
        c->capacity = 64;
        c->count = 0;
        if (c->fields == NULL) {
            c->failed = 1;
            return;
        }
    } else if (c->count == c->capacity) {
        char **grown = (char **)realloc(c->fields, (size_t)(c->capacity + 64) * sizeof(char *));
        if (grown == NULL) {
            c->failed = 1;
            return;
        }
        c->fields = grown;
        c->capacity += 64;
    }
    char *field = (char *)malloc(length + 1);
    if (field == NULL) {
        c->failed = 1;
        return;
    }
    if (length > 0)
        memcpy(field, data, length);
    field[length] = 0;
    c->fields[c->count++] = field;
}

static void on_row(int terminator, void *context) {
    (void)terminator;
    Collector *c = (Collector *)context;
    if (c->fields == NULL)
        return;
    bench_row(&c->tally, c->fields, c->count);
    for (int i = 0; i < c->count; ++i)
        free(c->fields[i]);
    free(c->fields);
    c->fields = NULL;
    c->count = 0;
}
#endif

static int no_space(unsigned char c) {
    (void)c;
    return 0;
}

static int start(struct csv_parser *p) {
    if (csv_init(p, 0) != 0)
        return -1;
    csv_set_space_func(p, no_space);
    return 0;
}

static int parse_file(const char *input, Collector *c) {
    FILE *f = fopen(input, "rb");
    if (f == NULL)
        return -1;
    struct csv_parser p;
    if (start(&p) != 0) {
        fclose(f);
        return -1;
    }
    static char chunk[65536];
    size_t n;
    int status = 0;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (csv_parse(&p, chunk, n, on_field, on_row, c) != n) {
            status = -1;
            break;
        }
    }
    if (status == 0 && csv_fini(&p, on_field, on_row, c) != 0)
        status = -1;
    csv_free(&p);
    fclose(f);
    return status;
}

static int parse_text(const char *text, size_t size, Collector *c) {
    struct csv_parser p;
    if (start(&p) != 0)
        return -1;
    int status = 0;
    if (csv_parse(&p, text, size, on_field, on_row, c) != size ||
        csv_fini(&p, on_field, on_row, c) != 0)
        status = -1;
    csv_free(&p);
    return status;
}

static int finish(int status, Collector *c, const char *what) {
    if (status == 0 && !c->failed)
        return 0;
    fprintf(stderr, "%s: parsing %s failed\n", DRIVER_NAME, what);
    return -1;
}

static int read_file(const char *input, BenchTally *t) {
    Collector c = {NULL, 0, 0, 0, {0, 0, 0, 0}};
    int status = finish(parse_file(input, &c), &c, input);
    *t = c.tally;
    return status;
}

static int read_text(const char *text, size_t size, BenchTally *t, double *copyMs) {
    (void)copyMs; /* libcsv reads the caller's text in place */
    Collector c = {NULL, 0, 0, 0, {0, 0, 0, 0}};
    int status = finish(parse_text(text, size, &c), &c, "the text");
    *t = c.tally;
    return status;
}

int main(int argc, char **argv) {
    const BenchDriver driver = {DRIVER_NAME, read_file, read_text, NULL, NULL, 0};
    return bench_main(argc, argv, &driver);
}
