// Out-of-line forms of the portable scanner, for the scanner tests.
#include "scanner_portable.h"
#include "csv_internal.h"

const unsigned char *csv::find_special_unquoted_portable(const unsigned char *p,
                                                         const unsigned char *end,
                                                         unsigned char delimiter) {
    // The static form takes the delimiter as an argument, so no scanner object is needed.
    return PortableScanner::find_unquoted(p, end, delimiter);
}

const unsigned char *csv::find_special_quoted_portable(const unsigned char *p,
                                                       const unsigned char *end) {
    // No delimiter is passed: inside quotes it and LF are data, and the scan runs over both.
    return PortableScanner::find_quoted(p, end);
}

long long csv::count_line_feeds_portable(const unsigned char *p, const unsigned char *end) {
    // On a little-endian target, 19 bytes are counted as two words, then three single bytes.
    return PortableScanner::line_feeds(p, end);
}
