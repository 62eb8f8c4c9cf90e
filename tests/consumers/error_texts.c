/* The texts the library sets are the ones CSV.h lists, compared as a C host
 * compares them (strcmp), so that rewording a text in the sources without its
 * macro, or the other way round, fails here. Built as strict C99.
 *
 *   error_texts DIR    (DIR: a writable directory for the conversions' files)
 */
#include "CSV.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Failed checks add to this count and mostly let the run go on, so one run can report several
   wrong texts; main turns a count above zero into exit status 1. */
static int failures = 0;

/* A NULL `got` is a failure of its own, tested first so that strcmp never receives it; `expected`
   must not be NULL. */
static void expect_text(const char *what, const char *got, const char *expected) {
    if (got == NULL || strcmp(got, expected) != 0) {
        fprintf(stderr, "%s: got \"%s\", expected \"%s\"\n", what, got ? got : "(null)", expected);
        ++failures;
    }
}

/* The error text of the first read of `parser`, which must give no row. */
static void expect_read_error(const char *what, CsvParser *parser, const char *expected) {
    /* Callers pass a constructor's result straight in, so a NULL one is counted here and goes no
       further. */
    if (parser == NULL) {
        fprintf(stderr, "%s: no parser\n", what);
        ++failures;
        return;
    }
    /* An unexpected row does not end the check: the text is still compared, so one parser can add
       two failures. */
    if (CsvParser_getRow(parser) != NULL) {
        fprintf(stderr, "%s: a row where none was expected\n", what);
        ++failures;
    }
    /* The message is compared while the parser still exists. The parser is then destroyed here, so
       a caller must not use it again. */
    expect_text(what, CsvParser_getErrorMessage(parser), expected);
    CsvParser_destroy(parser);
}

/* `size` must be that of the whole buffer: snprintf writes at most size - 1 characters and the
   NUL. */
static void path_in(char *path, size_t size, const char *dir, const char *name) {
    snprintf(path, size, "%s/%s", dir, name);
}

static void parser_texts(const char *dir) {
    CsvParser *parser = CsvParser_new_from_string("a,b\n", ",", 0);
    CsvRow *row = CsvParser_getRow(parser);
    /* The array of fields is fetched while the row exists, because it is freed separately after
       the row is destroyed. */
    char **fields = CsvParser_getFields(row);
    CsvParser_destroy_row(row);
    free(fields);
    /* The text's single row was taken above, so this read is the second one and meets the end. */
    expect_read_error("end of the text", parser, CSV_ERROR_REACHED_EOF);

    /* Bad arguments are expected to give a parser all the same, with the reason showing at its
       first read; a NULL parser would count as a failure. */
    expect_read_error("NULL text", CsvParser_new_from_string(NULL, ",", 0), CSV_ERROR_NULL_TEXT);
    expect_read_error("NULL path", CsvParser_new(NULL, ",", 0), CSV_ERROR_NULL_PATH);
    expect_read_error("quote as delimiter", CsvParser_new_from_string("a", "\"", 0),
                      CSV_ERROR_DELIMITER);

    parser = CsvParser_new_from_string("a", ",", 0);
    if (CsvParser_getHeader(parser) != NULL) {
        fprintf(stderr, "header of a parser without one\n");
        ++failures;
    }
    expect_text("no header", CsvParser_getErrorMessage(parser), CSV_ERROR_NO_HEADER);
    CsvParser_destroy(parser);

    /* The opening text goes on with the path and the system's reason. */
    char missing[4096];
    path_in(missing, sizeof missing, dir, "no-such-file.csv");
    /* Cleared so that the value used below comes from the fopen that follows. */
    errno = 0;
    /* The test's own failed open supplies the system's reason that the library's text must end
       with. If the file exists, there is no such reason and the rest is skipped. */
    FILE *file = fopen(missing, "r");
    if (file != NULL) {
        fprintf(stderr, "%s exists\n", missing);
        fclose(file);
        ++failures;
        return;
    }
    char expected[8192];
    /* strerror(errno) is evaluated before the library is called, since later calls may change
       errno. */
    snprintf(expected, sizeof expected, CSV_ERROR_OPENING_FORMAT, missing, strerror(errno));
    parser = CsvParser_new(missing, ",", 0);
    expect_read_error("missing file", parser, expected);
    /* The prefix is a macro of its own, so it is checked against the start of the filled-in
       format. */
    if (strncmp(expected, CSV_ERROR_OPENING_PREFIX, strlen(CSV_ERROR_OPENING_PREFIX)) != 0) {
        fprintf(stderr, "the opening format does not start with its prefix\n");
        ++failures;
    }
}

/* The strict options' texts, filled in as their formats say. */
static void option_texts(void) {
    char expected[256];
    CsvParser *parser = CsvParser_new_from_string("a\n\"b", ",", 0);
    CsvParser_setOptions(parser, CSV_STRICT_QUOTES);
    /* Reads and releases the good first row, so that the read in expect_read_error is the one that
       fails. */
    CsvParser_free_row(CsvParser_getRow(parser));
    snprintf(expected, sizeof expected, CSV_ERROR_UNTERMINATED_QUOTE_FORMAT, 2LL, 2LL);
    expect_read_error("unterminated quote", parser, expected);
    if (strncmp(expected, CSV_ERROR_UNTERMINATED_QUOTE_PREFIX,
                strlen(CSV_ERROR_UNTERMINATED_QUOTE_PREFIX)) != 0) {
        fprintf(stderr, "the unterminated-quote format does not start with its prefix\n");
        ++failures;
    }

    parser = CsvParser_new_from_string("a,b\nc\n", ",", 0);
    CsvParser_setOptions(parser, CSV_STRICT_FIELD_COUNT);
    CsvParser_free_row(CsvParser_getRow(parser));
    /* The first row `a,b` has 2 fields and the second, `c`, has 1: these are the two int arguments
       in the middle. */
    snprintf(expected, sizeof expected, CSV_ERROR_FIELD_COUNT_FORMAT, 2LL, 1, 2, 2LL);
    expect_read_error("field count", parser, expected);
}

static void status_texts(const char *dir) {
    char output[4096];
    char input[4096];
    char missing[4096];
    char unwritable[4096];
    path_in(output, sizeof output, dir, "error_texts_output.txt");
    path_in(input, sizeof input, dir, "error_texts_input.csv");
    path_in(missing, sizeof missing, dir, "no-such-file.csv");
    /* The directory in this path must not exist under DIR, so that opening the file for writing
       fails. */
    path_in(unwritable, sizeof unwritable, dir, "no-such-directory/output.txt");
    /* The conversions are given no size for this array, so it must hold their longest text and its
       NUL. */
    char status[27];

    /* This call must come first: it creates the file that the file conversions below read. */
    parseCSVToFile(output, "a,b", ",", status);
    expect_text("text converted", status, CSV_STATUS_SUCCESS);
    parseCSVToFile(NULL, "a,b", ",", status);
    expect_text("text, NULL output", status, CSV_STATUS_NULL_ARGUMENT);
    parseCSVToFile("", "a,b", ",", status);
    expect_text("text, empty output", status, CSV_STATUS_BLANK_FILE_NAME);
    parseCSVToFile(unwritable, "a,b", ",", status);
    expect_text("text, unwritable output", status, CSV_STATUS_FAILED_TO_OPEN_OUTPUT);

    /* The text's output serves as the file conversion's input. */
    parseCSVFileToFile(input, output, ",", status);
    expect_text("file converted", status, CSV_STATUS_SUCCESS);
    /* The output path comes first and the input path second, the reverse of what the variable
       names suggest in the successful call above. */
    parseCSVFileToFile("", input, ",", status);
    expect_text("file, empty output", status, CSV_STATUS_BLANK_OUTPUT_FILE_NAME);
    parseCSVFileToFile(output, "", ",", status);
    expect_text("file, empty input", status, CSV_STATUS_BLANK_INPUT_FILE_NAME);
    parseCSVFileToFile(input, input, ",", status);
    expect_text("file, input as output", status, CSV_STATUS_INPUT_IS_OUTPUT);
    parseCSVFileToFile(output, missing, ",", status);
    expect_text("file, missing input", status, CSV_STATUS_FAILED_TO_OPEN_INPUT);
    parseCSVFileToFile(unwritable, input, ",", status);
    expect_text("file, unwritable output", status, CSV_STATUS_FAILED_TO_OPEN_OUTPUT);

    /* Both files were made by the successful conversions, and go only after the last call that
       reads one of them. */
    remove(output);
    remove(input);
}

int main(int argc, char **argv) {
    /* Status 2 marks a wrong call, apart from the 1 that failed checks give. */
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    parser_texts(argv[1]);
    option_texts();
    status_texts(argv[1]);
    return failures == 0 ? 0 : 1;
}
