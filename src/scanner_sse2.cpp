// The line count behind the positions: the default scanner's.
#include "scanner_sse2.h"
#include "csv_internal.h"

long long csv::count_line_feeds(const unsigned char *p, const unsigned char *end) {
    return DefaultScanner::line_feeds(p, end);
}
