/*
 * Small parses: a host that makes a parser for every short text it gets (one
 * record of a message, one line of a form). Each parse creates a parser over a
 * two-row text in memory, reads every row, and destroys it; the driver repeats
 * that until at least MIN_MS of CPU time has passed, so that per-parse costs
 * (creating the parser, choosing its kernels, its first allocations) dominate
 * and the rows themselves cost little.
 *
 *   bench_small row [MIN_MS]       CsvParser_getRow, each row released with
 *                                  CsvParser_getFields, CsvParser_destroy_row
 *                                  and free
 *   bench_small view [MIN_MS]      CsvParser_getRowView
 *   bench_small position [MIN_MS]  as row, plus one CsvParser_getRowPosition
 *                                  (at the last row) per parse
 *
 * MIN_MS defaults to 250. Every variant looks at the fields as bench_row does
 * (strlen and the checksum), so that only the reader differs. The result line
 * is that of bench_common.h with input=small and bytes the text's length;
 * rows, fields, fieldbytes and sum are those of one parse (every parse is
 * checked to give them); ms is the CPU time of all the timed parses, and the
 * line ends with parses=N, us_per_parse=F (CPU time per parse) and min_ms.
 *
 * Built only when the library's header has CsvParser_getRowView and
 * CsvParser_getRowPosition.
 */
#include "bench_parser.h"

/* Two rows, one with a quoted field holding the delimiter. */
static const char small_text[] = "id,name,price\n1,\"Smith, J\",9.50\n";
/* Where the second row begins: byte, line, row. */
#define SMALL_ROW2_BYTE 14
#define SMALL_ROW2_LINE 2
#define SMALL_ROW2_ROW 2

/* The parses between two looks at the clock: enough that getrusage costs
 * nothing next to them. */
#define SMALL_BATCH 1000

enum { SMALL_ROW, SMALL_VIEW, SMALL_POSITION };

static int small_position_ok(const CsvParser *parser) {
    CsvPosition p;
    return CsvParser_getRowPosition(parser, &p) == 1 && p.byte == SMALL_ROW2_BYTE &&
           p.line == SMALL_ROW2_LINE && p.row == SMALL_ROW2_ROW;
}

/* One parse into *t; 0 when it ended at "Reached EOF" (and, for position, the
 * position of the last row was right). */
static int small_parse(int variant, BenchTally *t) {
    CsvParser *parser = CsvParser_new_from_string(small_text, ",", 0);
    if (parser == NULL)
        return -1;
    if (variant == SMALL_VIEW) {
        const CsvRow *row;
        while ((row = CsvParser_getRowView(parser)) != NULL)
            bench_row(t, CsvParser_getFields(row), CsvParser_getNumFields(row));
    } else {
        CsvRow *row;
        while ((row = CsvParser_getRow(parser)) != NULL) {
            char **fields = CsvParser_getFields(row);
            bench_row(t, fields, CsvParser_getNumFields(row));
            CsvParser_destroy_row(row);
            free(fields);
            if (variant == SMALL_POSITION && t->rows == SMALL_ROW2_ROW &&
                !small_position_ok(parser)) {
                fprintf(stderr, "bench_small: wrong position for the second row\n");
                CsvParser_destroy(parser);
                return -1;
            }
        }
    }
    return bench_finish("bench_small", parser);
}

static int same_tally(const BenchTally *a, const BenchTally *b) {
    return a->rows == b->rows && a->fields == b->fields && a->fieldBytes == b->fieldBytes &&
           a->sum == b->sum;
}

int main(int argc, char **argv) {
    static const char *const names[] = {"row", "view", "position"};
    int variant = -1;
    for (int i = 0; argc >= 2 && i < 3; ++i)
        if (strcmp(argv[1], names[i]) == 0)
            variant = i;
    double minMs = argc >= 3 ? atof(argv[2]) : 250;
    if (variant < 0 || argc > 3 || !(minMs > 0)) {
        fprintf(stderr, "usage: %s row|view|position [MIN_MS]\n", argv[0]);
        return 2;
    }

    /* One parse before the clock: the expected rows, and the costs a process
     * pays once (binding the library's symbols, its first allocations). */
    BenchTally first = {0, 0, 0, 0};
    if (small_parse(variant, &first) != 0)
        return 1;

    unsigned long long parses = 0;
    BenchClock start = bench_clock();
    BenchClock stop;
    do {
        for (int i = 0; i < SMALL_BATCH; ++i) {
            BenchTally t = {0, 0, 0, 0};
            if (small_parse(variant, &t) != 0)
                return 1;
            /* A reader that gives other rows on a later parse is wrong, not fast. */
            if (!same_tally(&t, &first)) {
                fprintf(stderr, "bench_small: parse %llu gave other rows\n",
                        parses + (unsigned)i + 1);
                return 1;
            }
        }
        parses += SMALL_BATCH;
        stop = bench_clock();
    } while (stop.cpu - start.cpu < minMs);
    long rss = bench_peak_rss_kib();

    printf("driver=small mode=%s input=small bytes=%zu rows=%" PRIu64 " fields=%" PRIu64
           " fieldbytes=%" PRIu64 " sum=%016" PRIx64
           " ms=%.3f wall_ms=%.3f rss_kib=%ld parses=%llu us_per_parse=%.4f min_ms=%g\n",
           names[variant], sizeof small_text - 1, first.rows, first.fields, first.fieldBytes,
           first.sum, stop.cpu - start.cpu, stop.wall - start.wall, rss, parses,
           (stop.cpu - start.cpu) * 1e3 / (double)parses, minMs);
    return 0;
}
