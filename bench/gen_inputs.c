/*
 * Writes the six benchmark inputs into a directory, the same bytes on every
 * run for a given size and seed:
 *
 *   mixed.csv  10 short columns, CRLF row ends; about a quarter of the rows
 *              have one quoted field holding commas, doubled quotes or a line
 *              feed
 *   text.csv   an id and three long quoted fields of prose with commas, line
 *              feeds and the odd doubled quote, LF row ends
 *   num.csv    12 plain integer columns, LF row ends
 *   quoted.csv a timetable export: every text field quoted and short (codes,
 *              times like "08:00:00", names of two words, often an empty ""),
 *              numbers bare, LF row ends
 *   tiny.csv   16 quoted fields of one or two bytes per row, each holding a
 *              comma, a space or a doubled quote, LF row ends
 *   short.csv  rows of 4 to 8 short fields, about 25 bytes a row (event logs,
 *              game records, sensor readings), where the cost per row
 *              dominates: a third of the fields quoted, some of those holding
 *              just a comma or a space or nothing; the others small numbers,
 *              readings like 21.5, one- or two-letter codes, now and then
 *              empty; LF row ends
 *
 * Every file is well-formed CSV with no carriage return inside a quoted field
 * and no empty line, so that every reader in the benchmark must find the same
 * rows and fields in it. Each file ends with its first row end at or past the
 * size asked for.
 *
 *   gen_inputs [--mb N] [--seed N] DIR
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct Rng {
    uint64_t state;
} Rng;

static uint64_t next(Rng *r) {
    uint64_t z = (r->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/* A number in [0, n). */
static unsigned below(Rng *r, unsigned n) {
    return (unsigned)((next(r) >> 32) * n >> 32);
}

static const char *const words[] = {
    "the",    "of",      "and",     "river", "a",       "to",      "in",      "stone",   "is",
    "was",    "that",    "for",     "light", "on",      "with",    "as",      "harbour", "by",
    "at",     "from",    "winter",  "or",    "an",      "north",   "which",   "one",     "all",
    "were",   "her",     "would",   "there", "their",   "market",  "been",    "has",     "when",
    "who",    "will",    "more",    "no",    "if",      "out",     "so",      "said",    "what",
    "up",     "its",     "about",   "into",  "than",    "them",    "can",     "only",    "other",
    "new",    "some",    "could",   "time",  "these",   "two",     "may",     "then",    "do",
    "first",  "any",     "my",      "now",   "such",    "like",    "our",     "over",    "man",
    "me",     "even",    "most",    "made",  "after",   "also",    "did",     "many",    "before",
    "must",   "through", "back",    "years", "where",   "much",    "your",    "way",     "well",
    "down",   "should",  "because", "each",  "just",    "those",   "people",  "how",     "too",
    "little", "state",   "good",    "very",  "make",    "world",   "still",   "own",     "see",
    "men",    "work",    "long",    "get",   "here",    "between", "both",    "life",    "being",
    "under",  "never",   "day",     "same",  "another", "know",    "while",   "last",    "might",
    "us",     "great",   "old",     "year",  "off",     "come",    "since",   "against", "go",
    "came",   "right",   "used",    "take",  "three",   "lantern", "orchard", "quietly", "evening"};
static const unsigned wordCount = sizeof words / sizeof words[0];

static void put_word(FILE *f, Rng *r) {
    fputs(words[below(r, wordCount)], f);
}

static void put_letters(FILE *f, Rng *r, unsigned n, char first) {
    for (unsigned i = 0; i < n; ++i)
        fputc(first + (int)below(r, 26), f);
}

/* One quoted field holding a comma, doubled quotes or a line feed. */
static void put_tricky(FILE *f, Rng *r) {
    fputc('"', f);
    switch (below(r, 3)) {
    case 0:
        put_word(f, r);
        fputs(", ", f);
        put_word(f, r);
        break;
    case 1:
        put_word(f, r);
        fputs(" \"\"", f);
        put_word(f, r);
        fputs("\"\"", f);
        break;
    default:
        put_word(f, r);
        fputc('\n', f);
        put_word(f, r);
        break;
    }
    fputc('"', f);
}

static void mixed_row(FILE *f, Rng *r, unsigned long long id) {
    int tricky = below(r, 4) == 0 ? (int)below(r, 10) : -1;
    for (int col = 0; col < 10; ++col) {
        if (col > 0)
            fputc(',', f);
        if (col == tricky) {
            put_tricky(f, r);
            continue;
        }
        switch (col) {
        case 0:
            fprintf(f, "%llu", id);
            break;
        case 1:
        case 8:
            put_word(f, r);
            break;
        case 2:
            fprintf(f, "%d", (int)below(r, 200000) - 100000);
            break;
        case 3:
            fprintf(f, "%u.%02u", below(r, 10000), below(r, 100));
            break;
        case 4:
            fprintf(f, "20%02u-%02u-%02u", below(r, 30), 1 + below(r, 12), 1 + below(r, 28));
            break;
        case 5:
            put_letters(f, r, 2 + below(r, 3), 'A');
            break;
        case 6:
            if (below(r, 3) != 0)
                fprintf(f, "%u", below(r, 1000));
            break;
        case 7:
            fputs(below(r, 2) ? "true" : "false", f);
            break;
        default:
            fprintf(f, "%08x", (unsigned)(next(r) >> 32));
            break;
        }
    }
    fputs("\r\n", f);
}

/* Prose of about `target` bytes: sentences with commas, paragraphs split by
 * line feeds, now and then a word in doubled quotes. */
static void put_prose(FILE *f, Rng *r, unsigned target) {
    unsigned written = 0;
    int sentenceStart = 1;
    int needSpace = 0;
    while (written < target) {
        const char *w = words[below(r, wordCount)];
        int quoted = below(r, 40) == 0;
        if (needSpace) {
            fputc(' ', f);
            written++;
        }
        if (quoted) {
            fputs("\"\"", f);
            written += 2;
        }
        fputc(sentenceStart ? w[0] - 'a' + 'A' : w[0], f);
        fputs(w + 1, f);
        written += (unsigned)strlen(w);
        if (quoted) {
            fputs("\"\"", f);
            written += 2;
        }
        sentenceStart = 0;
        needSpace = 1;
        unsigned punct = below(r, 16);
        if (punct == 0) {
            fputc(',', f);
            written++;
        } else if (punct == 1) {
            fputc('.', f);
            written++;
            sentenceStart = 1;
            if (below(r, 6) == 0) {
                fputc('\n', f);
                written++;
                needSpace = 0;
            }
        }
    }
    fputc('.', f);
}

static void text_row(FILE *f, Rng *r, unsigned long long id) {
    fprintf(f, "%llu", id);
    for (int col = 0; col < 3; ++col) {
        fputs(",\"", f);
        put_prose(f, r, 200 + below(r, 3800));
        fputc('"', f);
    }
    fputc('\n', f);
}

static void num_row(FILE *f, Rng *r, unsigned long long id) {
    (void)id;
    static const unsigned limits[] = {10, 100, 1000, 10000, 100000, 1000000, 100000000};
    for (int col = 0; col < 12; ++col) {
        if (col > 0)
            fputc(',', f);
        unsigned v = below(r, limits[below(r, 7)]);
        if (below(r, 8) == 0)
            fputc('-', f);
        fprintf(f, "%u", v);
    }
    fputc('\n', f);
}

/* A quoted field holding `text` as it is (no quote inside). */
static void put_quoted(FILE *f, const char *text) {
    fputc('"', f);
    fputs(text, f);
    fputc('"', f);
}

static void put_time(FILE *f, Rng *r) {
    fprintf(f, "\"%02u:%02u:%02u\"", below(r, 24), below(r, 60), below(r, 4) * 15);
}

static void quoted_row(FILE *f, Rng *r, unsigned long long id) {
    static const char *const platforms[] = {"", "", "", "1", "2", "3", "4", "A", "B", "12"};
    static const char *const flags[] = {"", "", "yes", "no"};
    fprintf(f, "%llu,\"", id);
    put_letters(f, r, 3 + below(r, 3), 'A');
    fputs("\",", f);
    put_time(f, r);
    fputc(',', f);
    put_quoted(f, platforms[below(r, 10)]);
    fprintf(f, ",%u,\"", below(r, 5000));
    put_word(f, r);
    fputc(' ', f);
    put_word(f, r);
    fputs("\",", f);
    put_time(f, r);
    fputc(',', f);
    put_quoted(f, flags[below(r, 4)]);
    fprintf(f, ",%u,", below(r, 100));
    put_quoted(f, below(r, 3) == 0 ? "" : words[below(r, wordCount)]);
    fputc('\n', f);
}

static void tiny_row(FILE *f, Rng *r, unsigned long long id) {
    (void)id;
    /* As written: the contents are one or two bytes once the quotes are undone. */
    static const char *const fields[] = {
        "\",\"",     "\" \"",     "\"\"\"\"",  "\",,\"",    "\", \"",    "\" ,\"",
        "\"  \"",    "\"a,\"",    "\",a\"",    "\" a\"",    "\"a \"",    "\"\"\"\"\"\"",
        "\"\"\",\"", "\",\"\"\"", "\"\"\" \"", "\" \"\"\"", "\"x\"\"\"", "\"\"\"x\""};
    static const unsigned count = sizeof fields / sizeof fields[0];
    for (int col = 0; col < 16; ++col) {
        if (col > 0)
            fputc(',', f);
        fputs(fields[below(r, count)], f);
    }
    fputc('\n', f);
}

static void short_row(FILE *f, Rng *r, unsigned long long id) {
    (void)id;
    int count = 4 + (int)below(r, 5);
    for (int col = 0; col < count; ++col) {
        if (col > 0)
            fputc(',', f);
        if (below(r, 3) == 0) {
            switch (below(r, 6)) {
            case 0:
                fputs("\",\"", f);
                break;
            case 1:
                fputs("\" \"", f);
                break;
            case 2:
                fputs("\"\"", f);
                break;
            default:
                fputc('"', f);
                put_letters(f, r, 1 + below(r, 3), 'a');
                fputc('"', f);
                break;
            }
            continue;
        }
        switch (below(r, 12)) {
        case 0:
            break;
        case 1:
        case 2:
        case 3:
            fprintf(f, "%u", below(r, 1000));
            break;
        case 4:
        case 5:
            fprintf(f, "%u", below(r, 100000));
            break;
        case 6:
        case 7:
        case 8:
            put_letters(f, r, 1 + below(r, 2), 'A');
            break;
        default:
            fprintf(f, "%u.%u", below(r, 100), below(r, 10));
            break;
        }
    }
    fputc('\n', f);
}

static int write_input(const char *dir, const char *name,
                       void (*row)(FILE *, Rng *, unsigned long long), long long bytes,
                       uint64_t seed) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s.csv", dir, name);
    FILE *f = fopen(path, "wb");
    if (f == NULL) {
        perror(path);
        return -1;
    }
    static char buffer[1 << 20];
    setvbuf(f, buffer, _IOFBF, sizeof buffer);
    Rng r = {seed};
    unsigned long long id = 1;
    while (ftell(f) < bytes)
        row(f, &r, id++);
    if (fclose(f) != 0) {
        perror(path);
        return -1;
    }
    return 0;
}

typedef void RowWriter(FILE *, Rng *, unsigned long long);

int main(int argc, char **argv) {
    double mb = 100;
    uint64_t seed = 20241222;
    const char *dir = NULL;
    const char *only = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--mb") == 0 && i + 1 < argc)
            mb = atof(argv[++i]);
        else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = strtoull(argv[++i], NULL, 10);
        else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (dir == NULL && argv[i][0] != '-')
            dir = argv[i];
        else
            dir = NULL, i = argc;
    }
    if (dir == NULL || mb <= 0) {
        fprintf(stderr, "usage: %s [--mb N] [--seed N] [--only KIND] DIR\n", argv[0]);
        return 2;
    }
    static const struct {
        const char *name;
        RowWriter *row;
    } kinds[] = {{"mixed", mixed_row},   {"text", text_row}, {"num", num_row},
                 {"quoted", quoted_row}, {"tiny", tiny_row}, {"short", short_row}};
    long long bytes = (long long)(mb * 1e6);
    int written = 0;
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        if (only != NULL && strcmp(only, kinds[k].name) != 0)
            continue;
        if (write_input(dir, kinds[k].name, kinds[k].row, bytes, seed + k) != 0)
            return 1;
        written++;
    }
    if (written == 0) {
        fprintf(stderr, "%s: no input is called %s\n", argv[0], only);
        return 2;
    }
    return 0;
}
