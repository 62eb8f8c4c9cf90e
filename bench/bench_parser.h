/*
 * Shared by the two drivers that read through a CsvParser (the library's own
 * reader and the literal reference reader): the read loop and the modes.
 */
#ifndef BENCH_PARSER_H
#define BENCH_PARSER_H

#include "CSV.h"
#include "bench_common.h"

/* 0 when reading ended at "Reached EOF"; destroys the parser either way. */
static inline int bench_finish(const char *name, CsvParser *parser) {
    const char *why = CsvParser_getErrorMessage(parser);
    int ok = why != NULL && strcmp(why, "Reached EOF") == 0;
    if (!ok)
        fprintf(stderr, "%s: reading stopped: %s\n", name, why ? why : "(no error text)");
    CsvParser_destroy(parser);
    return ok ? 0 : -1;
}

/* Reads rows with `next` until it returns null, looks at each and releases it
 * as a host must; 0 when reading ended at "Reached EOF". Destroys the parser. */
static inline int bench_read_parser(const char *name, CsvParser *parser,
                                    CsvRow *(*next)(CsvParser *), BenchTally *t) {
    if (parser == NULL)
        return -1;
    CsvRow *row;
    while ((row = next(parser)) != NULL) {
        char **fields = CsvParser_getFields(row);
        bench_row(t, fields, CsvParser_getNumFields(row));
        CsvParser_destroy_row(row);
        free(fields);
    }
    return bench_finish(name, parser);
}

/* String mode: the parser's own copy of the text is part of the timed work. */
static inline int bench_read_text(const char *name, const char *text, CsvRow *(*next)(CsvParser *),
                                  BenchTally *t, double *copyMs) {
    double start = bench_cpu_ms();
    CsvParser *parser = CsvParser_new_from_string(text, ",", 0);
    *copyMs = bench_cpu_ms() - start;
    return bench_read_parser(name, parser, next, t);
}

#endif /* BENCH_PARSER_H */
