// The bulk scanners: the vector version against the portable one, at every
// offset and length around the vector width.
#include "csv_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

const unsigned char *first_special(const unsigned char *p, const unsigned char *end,
                                   const std::vector<unsigned char> &specials) {
    for (; p != end; ++p)
        for (unsigned char s : specials)
            if (*p == s)
                return p;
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
                if (first_special(&b, &b + 1, outside) != &b + 1)
                    b = 'x';
            }
            for (int k = round % 3; k > 0; --k)
                buffer[random() % buffer.size()] = outside[random() % outside.size()];
            size_t start = random() % 70;
            size_t end = start + random() % 130;
            const unsigned char *p = buffer.data() + start, *e = buffer.data() + end;
            const unsigned char *expectOutside = first_special(p, e, outside);
            const unsigned char *expectInside = first_special(p, e, inside);
            ASSERT_EQ(csv::find_special_unquoted(p, e, delimiter), expectOutside);
            ASSERT_EQ(csv::find_special_unquoted_portable(p, e, delimiter), expectOutside);
            // Inside quotes the line feeds passed over are counted, on top of
            // what the count holds already.
            const long long lineFeeds = 7 + std::count(p, expectInside, '\n');
            long long counted = 7, countedPortable = 7;
            ASSERT_EQ(csv::find_special_quoted(p, e, counted), expectInside);
            ASSERT_EQ(csv::find_special_quoted_portable(p, e, countedPortable), expectInside);
            ASSERT_EQ(counted, lineFeeds);
            ASSERT_EQ(countedPortable, lineFeeds);
        }
    }
}

// Line feeds at every density, in runs long enough for the vector lanes'
// counts to be summed part-way (255 blocks of 16 bytes), with the stop in
// every lane.
TEST(Scanner, QuotedScannersCountTheLineFeedsTheyPassOver) {
    std::mt19937 random(11);
    for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 4079u, 4080u, 4096u, 9000u}) {
        for (int percent : {0, 3, 50, 100}) {
            std::vector<unsigned char> buffer(length + 1);
            for (auto &b : buffer)
                b = static_cast<int>(random() % 100) < percent ? '\n' : 'q';
            for (size_t stopAt : {length, length / 2, length > 0 ? length - 1 : 0}) {
                std::vector<unsigned char> text = buffer;
                text[stopAt] = '"';
                const unsigned char *p = text.data(), *e = text.data() + text.size();
                const long long expected = std::count(p, p + stopAt, '\n');
                long long counted = 0, countedPortable = 0;
                ASSERT_EQ(csv::find_special_quoted(p, e, counted), p + stopAt);
                ASSERT_EQ(csv::find_special_quoted_portable(p, e, countedPortable), p + stopAt);
                ASSERT_EQ(counted, expected) << length << " " << percent << " " << stopAt;
                ASSERT_EQ(countedPortable, expected) << length << " " << percent << " " << stopAt;
            }
            long long all = 0; // no stop: the whole range
            const unsigned char *p = buffer.data(), *e = buffer.data() + length;
            ASSERT_EQ(csv::find_special_quoted(p, e, all), e);
            EXPECT_EQ(all, std::count(p, e, '\n'));
        }
    }
}

TEST(Scanner, EmptyRangeGivesItsEnd) {
    const unsigned char byte = ',';
    EXPECT_EQ(csv::find_special_unquoted(&byte, &byte, ','), &byte);
    long long lineFeeds = 0;
    EXPECT_EQ(csv::find_special_quoted_portable(&byte, &byte, lineFeeds), &byte);
    EXPECT_EQ(lineFeeds, 0);
}

} // namespace
