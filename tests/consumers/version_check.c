/*
 * The library actually loaded reports the version of the header this host
 * was built with, and both are the project's version (given as argument 1).
 *
 *     version_check PROJECT_VERSION
 */
#include <CSV.h>

#include <stdio.h>
#include <string.h>

#define CSV_TEXT(x) #x
#define CSV_EXPAND(x) CSV_TEXT(x)

int main(int argc, char **argv) {
    static const char from_parts[] = CSV_EXPAND(CSV_VERSION_MAJOR) "." CSV_EXPAND(
        CSV_VERSION_MINOR) "." CSV_EXPAND(CSV_VERSION_PATCH);
    const char *loaded = CsvParser_getVersion();
    const char *pairs[][3] = {
        {"CsvParser_getVersion()", loaded != NULL ? loaded : "(null)", CSV_VERSION_STRING},
        {"CSV_VERSION_STRING", CSV_VERSION_STRING, from_parts},
        {"the project version", argc > 1 ? argv[1] : "(none)", CSV_VERSION_STRING},
    };
    int failures = 0;
    size_t i;

    for (i = 0; i < sizeof pairs / sizeof pairs[0]; i++) {
        if (strcmp(pairs[i][1], pairs[i][2]) != 0) {
            printf("FAIL %s is \"%s\", expected \"%s\"\n", pairs[i][0], pairs[i][1], pairs[i][2]);
            failures++;
        }
    }
    if (CsvParser_getVersion() != loaded) {
        printf("FAIL CsvParser_getVersion() is not one static string\n");
        failures++;
    }
    return failures == 0 ? 0 : 1;
}
