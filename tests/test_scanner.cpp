// The bulk scanners: the vector version against the portable one, at every
// offset and length around the vector width.
#include "csv_internal.h"
#include "scanner_sse2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <vector>

namespace {

const unsigned char *first_special(const unsigned char *p, const unsigned char *end,
                                   const std::vector<unsigned char> &specials) {
    for (; p != end; ++p) {
        for (unsigned char s : specials) {
            if (*p == s) {
                return p;
            }
        }
    }
    return end;
}

long long line_feeds_in(const unsigned char *p, const unsigned char *end) {
    return std::count(p, end, '\n');
}

// What a scan inside quotes gives: where it stopped, and the line feeds it
// passed over on the way.
struct QuotedScan {
    const unsigned char *stop;
    long long lineFeeds;
    bool operator==(const QuotedScan &) const = default;
};

void PrintTo(const QuotedScan &scan, std::ostream *os) {
    *os << static_cast<const void *>(scan.stop) << " after " << scan.lineFeeds << " line feeds";
}

QuotedScan expected_quoted_scan(const unsigned char *p, const unsigned char *end) {
    const unsigned char *stop = first_special(p, end, {'"', '\r', 0});
    return {stop, line_feeds_in(p, stop)};
}

template <class Scan> QuotedScan quoted_scan(Scan scan) {
    long long lineFeeds = 0;
    const unsigned char *stop = scan(lineFeeds);
    return {stop, lineFeeds};
}

TEST(Scanner, BothVersionsFindTheFirstSpecialByte) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> buffer(200);
    for (unsigned char delimiter : {',', ';', '\t', '\xFE'}) {
        const std::vector<unsigned char> outside{delimiter, '"', '\r', '\n', 0};
        for (int round = 0; round < 2000; ++round) {
            // Mostly ordinary bytes, with one or two special ones placed at random.
            for (auto &b : buffer) {
                b = static_cast<unsigned char>(byte(random));
                if (first_special(&b, &b + 1, outside) != &b + 1) {
                    b = 'x';
                }
            }
            for (int k = round % 3; k > 0; --k) {
                buffer[random() % buffer.size()] = outside[random() % outside.size()];
            }
            size_t start = random() % 70;
            size_t end = start + random() % 130;
            const unsigned char *p = buffer.data() + start, *e = buffer.data() + end;
            const unsigned char *expectOutside = first_special(p, e, outside);
            const QuotedScan expectInside = expected_quoted_scan(p, e);
            ASSERT_EQ(csv::find_special_unquoted(p, e, delimiter), expectOutside);
            ASSERT_EQ(csv::find_special_unquoted_portable(p, e, delimiter), expectOutside);
            ASSERT_EQ(quoted_scan([&](long long &n) { return csv::find_special_quoted(p, e, n); }),
                      expectInside);
            ASSERT_EQ(quoted_scan(
                          [&](long long &n) { return csv::find_special_quoted_portable(p, e, n); }),
                      expectInside);
        }
    }
}

// One scanner asked again and again along a window, as the row reader asks
// it: each answer from the masks it keeps, inside quotes and outside in
// turn, up to a last block shorter than the vector block.
template <class Scanner> void walk_and_compare(std::mt19937 &random) {
    std::vector<unsigned char> buffer(300);
    for (int round = 0; round < 500; ++round) {
        const unsigned char delimiter = round % 2 ? ',' : '\xFE';
        const std::vector<unsigned char> outside{delimiter, '"', '\r', '\n', 0};
        for (auto &b : buffer) {
            b = random() % 8 == 0 ? outside[random() % outside.size()] : 'x';
        }
        const unsigned char *p = buffer.data() + random() % 40;
        const unsigned char *end = p + random() % 250;
        Scanner scanner(delimiter);
        while (p < end) {
            const unsigned char *got;
            if (random() % 2 == 0) {
                const QuotedScan scan =
                    quoted_scan([&](long long &n) { return scanner.quoted(p, end, n); });
                ASSERT_EQ(scan, expected_quoted_scan(p, end))
                    << "round " << round << " at " << (p - buffer.data());
                got = scan.stop;
            } else {
                got = scanner.unquoted(p, end);
                ASSERT_EQ(got, first_special(p, end, outside))
                    << "round " << round << " at " << (p - buffer.data());
            }
            p = got + 1 + random() % 3;
        }
    }
}

TEST(Scanner, RepeatedQueriesAlongAWindow) {
    std::mt19937 random(11);
    walk_and_compare<csv::PortableScanner>(random);
#if defined(CSV_HAVE_SSE2_SCANNER)
    walk_and_compare<csv::Sse2Scanner>(random);
#endif
}

TEST(Scanner, EmptyRangeGivesItsEnd) {
    const unsigned char byte = ',';
    EXPECT_EQ(csv::find_special_unquoted(&byte, &byte, ','), &byte);
    long long lineFeeds = 0;
    EXPECT_EQ(csv::find_special_quoted_portable(&byte, &byte, lineFeeds), &byte);
    EXPECT_EQ(csv::find_special_quoted(&byte, &byte, lineFeeds), &byte);
    EXPECT_EQ(lineFeeds, 0);
}

} // namespace
