/*
 * zsv (a SIMD CSV parser in C, built by bench/run.sh as one object from its
 * sources) in two forms, built from this one file, both push parsing over the
 * file (zsv_new with a row handler, zsv_parse_more until the input ends,
 * zsv_finish, zsv_delete):
 *
 *   bench_zsv       the same host work as bench_csv: in the row handler each
 *                   cell copied into a fresh NUL-terminated malloc block,
 *                   collected in a field array of 64 entries per row (grown by
 *                   64), the row looked at, then everything released
 *   bench_zsv_view  (BENCH_VIEW) zero-copy, against the row view: each cell
 *                   looked at where zsv hands it over (pointer and length)
 *
 * Either host of bench_common.h (`--host light`: each cell's length and first
 * byte). zsv's default engine is used (what zsv_new gives): its "fast" engine
 * (scan_engine 3) hands quoted cells over with their quotes still on, so it
 * would agree with no reader on any input with quoted fields.
 *
 * Blank rows at the start are kept (keep_empty_header_rows) and rows may have
 * up to kMaxColumns cells. zsv cuts rows longer than its row limit (64 KiB by
 * default) and strips a leading UTF-8 byte-order mark; the generated inputs
 * have neither. Whatever zsv warns about is counted and reported as
 * `warnings=N` on the result line, so that a cut row shows.
 *
 *   bench_zsv[_view] file INPUT
 */
#include "bench_common.h"

#include <stdarg.h>
#include <zsv.h>

#ifdef BENCH_VIEW
#define DRIVER_NAME "zsv-view"
#else
#define DRIVER_NAME "zsv"
#endif

enum { kMaxColumns = 65536 };

typedef struct Host {
    zsv_parser parser;
    int failed;
    BenchTally tally;
} Host;

static unsigned long warnings;

static int on_warning(void *context, const char *format, ...) {
    (void)context;
    if (warnings++ < 5) {
        va_list args;
        va_start(args, format);
        fputs(DRIVER_NAME ": ", stderr);
        vfprintf(stderr, format, args);
        va_end(args);
    }
    return 0;
}

#ifdef BENCH_VIEW
static void on_row(void *context) {
    Host *h = (Host *)context;
    size_t count = zsv_cell_count(h->parser);
    for (size_t i = 0; i < count; ++i) {
        struct zsv_cell c = zsv_get_cell(h->parser, i);
        bench_field_span(&h->tally, (const char *)c.str, c.len);
    }
    h->tally.rows++;
}
#else
static void on_row(void *context) {
    Host *h = (Host *)context;
    if (h->failed)
        return;
    size_t count = zsv_cell_count(h->parser);
    int capacity = 64;
    int used = 0;
    char **fields = (char **)malloc(64 * sizeof(char *));
    if (fields == NULL) {
        h->failed = 1;
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        struct zsv_cell c = zsv_get_cell(h->parser, i);
        if (used == capacity) {
            char **grown = (char **)realloc(fields, (size_t)(capacity + 64) * sizeof(char *));
            if (grown == NULL) {
                h->failed = 1;
                break;
            }
            fields = grown;
            capacity += 64;
        }
        char *field = (char *)malloc(c.len + 1);
        if (field == NULL) {
            h->failed = 1;
            break;
        }
        if (c.len > 0)
            memcpy(field, c.str, c.len);
        field[c.len] = 0;
        fields[used++] = field;
    }
    if (!h->failed)
        bench_row(&h->tally, fields, used);
    for (int i = 0; i < used; ++i)
        free(fields[i]);
    free(fields);
}
#endif

static int read_file(const char *input, BenchTally *t) {
    FILE *f = fopen(input, "rb");
    if (f == NULL) {
        perror(input);
        return -1;
    }
    Host h = {NULL, 0, {0, 0, 0, 0}};
    struct zsv_opts opts;
    memset(&opts, 0, sizeof opts);
    opts.row_handler = on_row;
    opts.ctx = &h;
    opts.stream = f;
    opts.keep_empty_header_rows = 1;
    opts.max_columns = kMaxColumns;
    opts.errprintf = on_warning;
    h.parser = zsv_new(&opts);
    if (h.parser == NULL) {
        fclose(f);
        fprintf(stderr, DRIVER_NAME ": zsv_new failed\n");
        return -1;
    }
    enum zsv_status status;
    while ((status = zsv_parse_more(h.parser)) == zsv_status_ok) {
    }
    if (status == zsv_status_no_more_input)
        status = zsv_finish(h.parser);
    zsv_delete(h.parser);
    fclose(f);
    *t = h.tally;
    if (status != zsv_status_ok || h.failed) {
        fprintf(stderr, DRIVER_NAME ": parsing %s failed (%s)\n", input,
                h.failed ? "out of memory" : (const char *)zsv_parse_status_desc(status));
        return -1;
    }
    return 0;
}

static const char *note(void) {
    static char text[32];
    snprintf(text, sizeof text, "warnings=%lu", warnings);
    return text;
}

int main(int argc, char **argv) {
    const BenchDriver driver = {DRIVER_NAME, read_file, NULL, NULL, note, 0};
    return bench_main(argc, argv, &driver);
}
