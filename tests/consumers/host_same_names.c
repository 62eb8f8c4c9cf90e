/*
 * A host that defines functions of its own under two of the library's
 * exported names: a `replace` that leaves the text as it is, and an
 * `_CsvParser_setErrorMessage` that stores nothing. The library's own calls
 * must still reach the library's functions: parseCSV escapes line feeds and
 * every failure keeps its error text. Exit status 0 when all cases hold.
 */
#include <CSV.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int host_replace_calls;
static int host_set_error_calls;

/* Wrong on purpose: the text comes back unchanged. */
char *replace(const char *text, const char *pattern, const char *replacement) {
    char *copy = malloc(strlen(text) + 1);

    (void)pattern;
    (void)replacement;
    host_replace_calls++;
    if (copy != NULL) {
        strcpy(copy, text);
    }
    return copy;
}

void _CsvParser_setErrorMessage(CsvParser *parser, const char *text) {
    (void)parser;
    (void)text;
    host_set_error_calls++;
}

static int failures;

static void expect_text(const char *what, const char *got, const char *expected) {
    if (got == NULL || strcmp(got, expected) != 0) {
        printf("FAIL %s: got \"%s\", expected \"%s\"\n", what, got != NULL ? got : "(null)",
               expected);
        failures++;
    }
}

/* The first read of a parser that must fail, and the text it must leave. */
struct FailureCase {
    const char *what;
    const char *path; /* file mode when not NULL */
    const char *text;
    const char *delimiter;
    int header_call;
    const char *expected;
};

int main(void) {
    static const struct FailureCase cases[] = {
        {"end of an empty text", NULL, "", ",", 0, "Reached EOF"},
        {"rejected delimiter", NULL, "a,b\n", "\n", 0, "Supplied delimiter is not supported"},
        {"missing file", "/nonexistent/host_same_names.csv", NULL, ",", 0,
         "Error opening CSV file for reading: /nonexistent/host_same_names.csv : No such file "
         "or directory"},
        {"header of a parser without one", NULL, "a\n", ",", 1,
         "Cannot supply header, as current CsvParser object does not support header"},
    };
    char field[64];
    char *mine;
    size_t i;

    memset(field, 0, sizeof field);
    if (parseCSV(field, "x,\"a\nb\",y\n", ",", 2) != 0) {
        printf("FAIL parseCSV status\n");
        failures++;
    }
    expect_text("parseCSV of a field with a line feed", field, "a\\\\n\\\\b");

    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const struct FailureCase *c = &cases[i];
        CsvParser *parser = c->path != NULL ? CsvParser_new(c->path, c->delimiter, 0)
                                            : CsvParser_new_from_string(c->text, c->delimiter, 0);
        CsvRow *row;

        if (parser == NULL) {
            printf("FAIL %s: no parser\n", c->what);
            return 1;
        }
        row = c->header_call ? CsvParser_getHeader(parser) : CsvParser_getRow(parser);
        if (row != NULL) {
            printf("FAIL %s: a row came back\n", c->what);
            failures++;
        }
        expect_text(c->what, CsvParser_getErrorMessage(parser), c->expected);
        CsvParser_destroy(parser);
    }

    /* The library never called the host's functions; the host's own calls
     * still reach them. */
    if (host_replace_calls != 0 || host_set_error_calls != 0) {
        printf("FAIL the library called the host's replace %d times and its "
               "_CsvParser_setErrorMessage %d times\n",
               host_replace_calls, host_set_error_calls);
        failures++;
    }
    mine = replace("a\nb", "\n", "x");
    if (mine == NULL || strcmp(mine, "a\nb") != 0 || host_replace_calls != 1) {
        printf("FAIL the host's own call of replace did not reach the host's function\n");
        failures++;
    }
    free(mine);
    return failures == 0 ? 0 : 1;
}
