/*
 * read_parallel: read a CSV file on N threads through the row view, and sum
 * what each part found in row order.
 *
 *     read_parallel FILE.csv [THREADS]
 *
 * The file is split into row-aligned parts (the header read once). Each
 * thread takes the next part nobody has taken yet, reads it with a parser of
 * its own, and counts its rows and fields and adds up the lengths of the
 * fields. The sums are added in part order: they are what one parser over the
 * whole file gives, however many threads read it.
 *
 * From 8 threads the file is cut into four parts a thread: where cores do not
 * all run at one speed (a virtual machine, a shared host), one part a thread
 * would wait for the slowest. Below that, one part a thread: every part but
 * the last is scanned before the parts are read, so the more parts, the more
 * of the file is scanned twice.
 */
#include <CSV.h>

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct part_result {
    long long rows;
    long long fields;
    long long bytes;
    int failed;
};

/* The parts, and the next one to take: shared by the threads. */
struct work {
    const CsvSplit *split;
    struct part_result *results;
    int parts;
    int next;
    pthread_mutex_t lock;
};

static void read_part(const CsvSplit *split, int part, struct part_result *result) {
    CsvParser *parser = CsvParser_newPart(split, part);
    if (parser == NULL) {
        result->failed = 1;
        return;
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
        fprintf(stderr, "part %d: %s\n", part, error ? error : "?");
        result->failed = 1;
    }
    CsvParser_destroy(parser);
}

static void *take_parts(void *argument) {
    struct work *work = argument;
    for (;;) {
        pthread_mutex_lock(&work->lock);
        const int part = work->next < work->parts ? work->next++ : -1;
        pthread_mutex_unlock(&work->lock);
        if (part < 0)
            return NULL;
        read_part(work->split, part, &work->results[part]);
    }
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: read_parallel FILE.csv [THREADS]\n");
        return 2;
    }
    const int threads = argc > 2 ? atoi(argv[2]) : 4;
    const int wanted = threads >= 8 && threads <= INT_MAX / 4 ? 4 * threads : threads;
    CsvSplit *split = CsvSplit_newFromFile(argv[1], ",", 1, 0, wanted);
    if (split == NULL || CsvSplit_scan(split, threads) != 0) {
        fprintf(stderr, "split: %s\n", split ? CsvSplit_getErrorMessage(split) : "out of memory");
        CsvSplit_destroy(split);
        return 1;
    }
    struct work work = {split, NULL, CsvSplit_getPartCount(split), 0, PTHREAD_MUTEX_INITIALIZER};
    const int count = threads < work.parts ? threads : work.parts;
    work.results = calloc((size_t)work.parts, sizeof *work.results);
    pthread_t *ids = calloc((size_t)count, sizeof *ids);
    char *started = calloc((size_t)count, 1);
    if (work.results == NULL || ids == NULL || started == NULL) {
        CsvSplit_destroy(split);
        free(work.results);
        free(ids);
        free(started);
        return 1;
    }
    int running = 0;
    for (int i = 0; i < count; i++) {
        started[i] = pthread_create(&ids[i], NULL, take_parts, &work) == 0;
        running += started[i];
    }
    if (running == 0)
        take_parts(&work); /* no thread: read every part here */
    for (int i = 0; i < count; i++)
        if (started[i])
            pthread_join(ids[i], NULL);
    long long rows = 0, fields = 0, bytes = 0;
    int failed = 0;
    for (int i = 0; i < work.parts; i++) {
        failed |= work.results[i].failed;
        rows += work.results[i].rows;
        fields += work.results[i].fields;
        bytes += work.results[i].bytes;
    }
    const CsvRow *header = CsvSplit_getHeader(split);
    printf("header: %d fields\n", CsvParser_getNumFields(header));
    printf("rows: %lld, fields: %lld, field bytes: %lld\n", rows, fields, bytes);
    CsvSplit_destroy(split);
    free(work.results);
    free(ids);
    free(started);
    return failed ? 1 : 0;
}
