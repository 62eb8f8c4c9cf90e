// Out-of-line forms of the scanner the library uses: for the scanner tests,
// and the line count behind the positions.
#include "scanner_sse2.h"
#include "csv_internal.h"

const unsigned char *csv::find_special_unquoted(const unsigned char *p, const unsigned char *end,
                                                unsigned char delimiter) {
    DefaultScanner scanner(delimiter);
    return scanner.unquoted(p, end);
}

const unsigned char *csv::find_special_quoted(const unsigned char *p, const unsigned char *end) {
    DefaultScanner scanner(',');
    return scanner.quoted(p, end);
}

long long csv::count_line_feeds(const unsigned char *p, const unsigned char *end) {
    return DefaultScanner::line_feeds(p, end);
}
