// The bulk scanners: the vector version against the portable one, at every
// offset and length around the vector width.
#include "csv_internal.h"
#include "scanner_sse2.h"

#include <gtest/gtest.h>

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
        const std::vector<unsigned char> inside{'"', '\r', '\n', 0};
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
        const std::vector<unsigned char> inside{'"', '\r', '\n', 0};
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

TEST(Scanner, EmptyRangeGivesItsEnd) {
    const unsigned char byte = ',';
    EXPECT_EQ(csv::find_special_unquoted(&byte, &byte, ','), &byte);
    EXPECT_EQ(csv::find_special_quoted_portable(&byte, &byte), &byte);
}

} // namespace
