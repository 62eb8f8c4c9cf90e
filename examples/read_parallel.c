/*
 * read_parallel: read a CSV file on N threads, one part of it each, through
 * the row view, and sum what each part found in row order.
 *
 *     read_parallel FILE.csv [THREADS]
 *
 * The file is split into row-aligned parts (the header read once); each
 * thread reads its part with a parser of its own and counts its rows and
 * fields and adds up the lengths of the fields. The sums are added in part
 * order: they are what one parser over the whole file gives, however many
 * threads read it.
 */
#include <CSV.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct part_result {
    const CsvSplit *split;
    int part;
    long long rows;
    long long fields;
    long long bytes;
    int failed;
};

static void *read_part(void *argument) {
    struct part_result *result = argument;
    CsvParser *parser = CsvParser_newPart(result->split, result->part);
    if (parser == NULL) {
        result->failed = 1;
        return NULL;
    }
    const CsvRow *row;
    while ((row = CsvParser_getRowView(parser)) != NULL) {
        const size_t *lengths = CsvParser_getRowViewLengths(parser);
        result->rows++;
        result->fields += CsvParser_getNumFields(row);
        for (int i = 0; lengths != NULL && i < CsvParser_getNumFields(row); i++)
            result->bytes += (long long)lengths[i];
    }
    /* "Reached EOF" at the part's end; anything else is a failure. */
    const char *error = CsvParser_getErrorMessage(parser);
    if (error == NULL || strcmp(error, CSV_ERROR_REACHED_EOF) != 0) {
        fprintf(stderr, "part %d: %s\n", result->part, error ? error : "?");
        result->failed = 1;
    }
    CsvParser_destroy(parser);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: read_parallel FILE.csv [THREADS]\n");
        return 2;
    }
    const int threads = argc > 2 ? atoi(argv[2]) : 4;
    CsvSplit *split = CsvSplit_newFromFile(argv[1], ",", 1, 0, threads);
    if (split == NULL || CsvSplit_scan(split, threads) != 0) {
        fprintf(stderr, "split: %s\n", split ? CsvSplit_getErrorMessage(split) : "out of memory");
        CsvSplit_destroy(split);
        return 1;
    }
    const int parts = CsvSplit_getPartCount(split);
    struct part_result *results = calloc((size_t)parts, sizeof *results);
    pthread_t *ids = calloc((size_t)parts, sizeof *ids);
    char *started = calloc((size_t)parts, 1);
    if (results == NULL || ids == NULL || started == NULL) {
        CsvSplit_destroy(split);
        free(results);
        free(ids);
        free(started);
        return 1;
    }
    for (int i = 0; i < parts; i++) {
        results[i].split = split;
        results[i].part = i;
        started[i] = pthread_create(&ids[i], NULL, read_part, &results[i]) == 0;
        if (!started[i])
            read_part(&results[i]); /* no thread: read it here */
    }
    long long rows = 0, fields = 0, bytes = 0;
    int failed = 0;
    for (int i = 0; i < parts; i++) {
        if (started[i])
            pthread_join(ids[i], NULL);
        failed |= results[i].failed;
        rows += results[i].rows;
        fields += results[i].fields;
        bytes += results[i].bytes;
    }
    const CsvRow *header = CsvSplit_getHeader(split);
    printf("header: %d fields\n", CsvParser_getNumFields(header));
    printf("rows: %lld, fields: %lld, field bytes: %lld\n", rows, fields, bytes);
    CsvSplit_destroy(split);
    free(results);
    free(ids);
    free(started);
    return failed ? 1 : 0;
}
