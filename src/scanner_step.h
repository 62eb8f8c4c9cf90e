// The step reader's scanner: it passes over nothing, and the row reader over
// it takes no fast path, so that every byte goes through `transition` and the
// option rules alone (rules.h). Slow, and for the tests and fuzz targets: the
// rules as they run, set against the fast readers and the literal reference.
#pragma once

namespace csv {

struct StepScanner {
    static constexpr bool kSkipsRuns = false;

    explicit StepScanner(unsigned char /*delimiter*/) {}
    static const unsigned char *unquoted(const unsigned char *p, const unsigned char * /*end*/) {
        return p;
    }
    static const unsigned char *quoted(const unsigned char *p, const unsigned char * /*end*/) {
        return p;
    }
    static void forget() {}
};

} // namespace csv
