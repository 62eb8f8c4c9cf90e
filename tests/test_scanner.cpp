// The bulk scanners: the vector version against the portable one, at every
// offset and length around the vector width.
#include "csv_internal.h"
#include "kernel_hooks.h"
#include "kernels.h"
#include "scanner_sse2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

TEST(Scanner, BothVersionsFindTheFirstSpecialByte) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> buffer(200);
    for (unsigned char delimiter : {',', ';', '\t', '\xFE'}) {
        const std::vector<unsigned char> outside{delimiter, '"', '\r', '\n', 0};
        const std::vector<unsigned char> inside{'"', '\r', 0};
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
            const unsigned char *expectInside = first_special(p, e, inside);
            ASSERT_EQ(csv::find_special_unquoted(p, e, delimiter), expectOutside);
            ASSERT_EQ(csv::find_special_unquoted_portable(p, e, delimiter), expectOutside);
            ASSERT_EQ(csv::find_special_quoted(p, e), expectInside);
            ASSERT_EQ(csv::find_special_quoted_portable(p, e), expectInside);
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
        const std::vector<unsigned char> inside{'"', '\r', 0};
        for (auto &b : buffer) {
            b = random() % 8 == 0 ? outside[random() % outside.size()] : 'x';
        }
        const unsigned char *p = buffer.data() + random() % 40;
        const unsigned char *end = p + random() % 250;
        Scanner scanner(delimiter);
        while (p < end) {
            const bool quoted = random() % 2 == 0;
            const unsigned char *got = quoted ? scanner.quoted(p, end) : scanner.unquoted(p, end);
            ASSERT_EQ(got, first_special(p, end, quoted ? inside : outside))
                << "round " << round << " at " << (p - buffer.data());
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

// The bulk line counts behind the positions, against std::count: every start
// and length around the vector widths, over bytes of every value (near
// misses of '\n' too), and long runs of nothing but line feeds, which fill
// the byte-wide sums of the vector count to their limit.
TEST(Scanner, LineFeedCountsAtEveryOffsetAndLength) {
    // The count of every kernel set this processor runs (the test says which).
    std::vector<csv::LineCounter> counters = {csv::count_line_feeds,
                                              csv::count_line_feeds_portable};
    const csv::KernelSets kernels = csv::runnable_kernels();
    for (size_t i = 0; i < kernels.count; ++i) {
        std::printf("line count of the %s kernels\n", kernels.sets[i]->name);
        counters.push_back(kernels.sets[i]->count_line_feeds);
    }
    std::mt19937 random(17);
    std::vector<unsigned char> buffer(400);
    for (int density : {0, 1, 4, 30, 100}) {
        for (auto &b : buffer) {
            const int roll = static_cast<int>(random() % 100);
            b = roll < density ? '\n' : static_cast<unsigned char>(random() % 256);
            if (b == '\n' && roll >= density) {
                b = 0x8A; // '\n' with the high bit set: a near miss
            }
        }
        for (size_t start = 0; start < 80; ++start) {
            for (size_t length = 0; start + length <= buffer.size(); length += 1 + length / 16) {
                const unsigned char *p = buffer.data() + start;
                const unsigned char *end = p + length;
                const long long expected = std::count(p, end, '\n');
                for (const csv::LineCounter count : counters) {
                    ASSERT_EQ(count(p, end), expected)
                        << "density " << density << " at " << start << " for " << length;
                }
            }
        }
    }
    const std::vector<unsigned char> line_feeds(3 * 64 * 255 + 77, '\n');
    for (size_t start : {0, 1, 15, 63}) {
        for (size_t length : {size_t{64} * 127, size_t{64} * 128 + 5, line_feeds.size() - 63}) {
            const unsigned char *p = line_feeds.data() + start;
            for (const csv::LineCounter count : counters) {
                ASSERT_EQ(count(p, p + length), static_cast<long long>(length));
            }
        }
    }
}

TEST(Scanner, EmptyRangeGivesItsEnd) {
    const unsigned char byte = ',';
    EXPECT_EQ(csv::find_special_unquoted(&byte, &byte, ','), &byte);
    EXPECT_EQ(csv::find_special_quoted_portable(&byte, &byte), &byte);
    EXPECT_EQ(csv::find_special_quoted(&byte, &byte), &byte);
    EXPECT_EQ(csv::count_line_feeds(&byte, &byte), 0);
}

} // namespace
