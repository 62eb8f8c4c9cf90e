// The block reader's primitives of each instruction set this processor runs
// (src/simd_*.h) against plain loops: the masks for every delimiter and every
// byte value at every place of a block, the pack for every pattern of
// dropped bytes in each word and for every drop of one or two bytes (and no
// write past what it may overrun), the prefix XOR and the bit counts.
#include "kernels.h"
#include "simd_avx2.h"
#include "simd_portable.h"
#include "simd_sse2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using csv::simd::BlockMasks;
using csv::simd::kBlock;

#if defined(CSV_HAVE_AVX2_KERNELS)
// The processor runs the kernel set of this name.
bool runs(const char *kernels) {
    const csv::KernelSets sets = csv::runnable_kernels();
    for (size_t i = 0; i < sets.count; ++i) {
        if (strcmp(sets.sets[i]->name, kernels) == 0) {
            return true;
        }
    }
    return false;
}
#endif

uint64_t mask_of(const unsigned char *p, bool (*is)(unsigned char, unsigned char),
                 unsigned char delimiter) {
    uint64_t mask = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        if (is(p[i], delimiter)) {
            mask |= uint64_t{1} << i;
        }
    }
    return mask;
}

BlockMasks masks_by_loop(const unsigned char *p, unsigned char delimiter) {
    return {
        mask_of(
            p, [](unsigned char c, unsigned char) { return c == '"'; }, delimiter),
        mask_of(
            p, [](unsigned char c, unsigned char d) { return c == d || c == '\n'; }, delimiter),
        mask_of(
            p, [](unsigned char c, unsigned char) { return c == '\n'; }, delimiter),
        mask_of(
            p, [](unsigned char c, unsigned char) { return c == '\r'; }, delimiter),
        mask_of(
            p, [](unsigned char c, unsigned char) { return c == 0; }, delimiter),
    };
}

template <class Simd> void expect_masks(const unsigned char *p, unsigned char delimiter) {
    const BlockMasks got = Simd::classify(p, delimiter);
    const BlockMasks expected = masks_by_loop(p, delimiter);
    const std::string where = "delimiter " + std::to_string(delimiter);
    ASSERT_EQ(got.quotes, expected.quotes) << where;
    ASSERT_EQ(got.ends, expected.ends) << where;
    ASSERT_EQ(got.line_feeds, expected.line_feeds) << where;
    ASSERT_EQ(got.carriage_returns, expected.carriage_returns) << where;
    ASSERT_EQ(got.nuls, expected.nuls) << where;
    const csv::simd::InsideMasks inside = Simd::classify_inside(p);
    ASSERT_EQ(inside.quotes, expected.quotes) << where;
    ASSERT_EQ(inside.stops, expected.carriage_returns | expected.nuls) << where;
}

template <class Simd> void check_classify() {
    std::mt19937 random(29);
    alignas(64) unsigned char buffer[kBlock + 1];
    // Delimiters next to the special bytes and on both sides of the high
    // bit: one byte of every value at every place of a word and at the
    // block's ends, among bytes one bit off the special ones (near misses),
    // which carry any borrow or carry the SWAR compares let leak.
    const unsigned char kNearDelimiters[] = {1,   9,    11,   12,   14,   ',',  ';',  '!',
                                             '#', 0x7F, 0x80, 0x81, 0x8A, 0xA2, 0xFE, 0xFF};
    for (const unsigned char delimiter : kNearDelimiters) {
        const unsigned char near[] = {
            '"' ^ 1, '\n' ^ 1, '\r' ^ 2, 1, 0x80, 0x8A, static_cast<unsigned char>(delimiter ^ 1)};
        for (unsigned char &b : buffer) {
            b = near[random() % sizeof near];
        }
        unsigned char *const block = buffer + (delimiter & 1); // unaligned too
        for (int byte = 0; byte < 256; ++byte) {
            for (const size_t at : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 56, 62, 63}) {
                const unsigned char kept = block[at];
                block[at] = static_cast<unsigned char>(byte);
                expect_masks<Simd>(block, delimiter);
                block[at] = kept;
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
    // Every delimiter, over random blocks thick with the special bytes.
    for (int d = 1; d < 256; ++d) {
        const auto delimiter = static_cast<unsigned char>(d);
        const unsigned char special[] = {'"', '\n', '\r', 0, delimiter, 'x', 0xFF};
        for (int round = 0; round < 20; ++round) {
            for (unsigned char &b : buffer) {
                b = special[random() % sizeof special];
            }
            expect_masks<Simd>(buffer, delimiter);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// The pack may write up to this many bytes past what it keeps.
constexpr size_t kPackOverrun = 16;

template <class Simd> void expect_pack(const unsigned char *from, uint64_t drop) {
    std::vector<char> expected;
    for (size_t i = 0; i < kBlock; ++i) {
        if (((drop >> i) & 1) == 0) {
            expected.push_back(static_cast<char>(from[i]));
        }
    }
    std::vector<char> to(kBlock + kPackOverrun + 16, '#');
    const size_t kept = Simd::pack(to.data(), from, drop);
    ASSERT_EQ(kept, expected.size()) << "drop " << drop;
    ASSERT_EQ(std::string(to.data(), kept), std::string(expected.begin(), expected.end()))
        << "drop " << drop;
    for (size_t i = kept + kPackOverrun; i < to.size(); ++i) {
        ASSERT_EQ(to[i], '#') << "drop " << drop << ": written at " << i;
    }
    // The front half alone: its bytes kept, whatever drop says of the rest.
    const size_t front_kept =
        kBlock / 2 - static_cast<size_t>(__builtin_popcountll(drop & 0xFFFFFFFFu));
    std::fill(to.begin(), to.end(), '#');
    ASSERT_EQ(Simd::pack_front(to.data(), from, drop), front_kept) << "drop " << drop;
    ASSERT_EQ(std::string(to.data(), front_kept),
              std::string(expected.begin(), expected.begin() + static_cast<long>(front_kept)))
        << "drop " << drop;
    for (size_t i = front_kept + kPackOverrun; i < to.size(); ++i) {
        ASSERT_EQ(to[i], '#') << "drop " << drop << ": front half written at " << i;
    }
}

template <class Simd> void check_pack() {
    std::mt19937_64 random(31);
    unsigned char from[kBlock];
    for (size_t i = 0; i < kBlock; ++i) {
        from[i] = static_cast<unsigned char>('A' + i % 26 + (i / 26) * 32); // every byte its own
    }
    expect_pack<Simd>(from, 0);
    expect_pack<Simd>(from, ~uint64_t{0});
    // Every pattern in each word, the other words dropping nothing, all, or
    // some.
    for (unsigned word = 0; word < kBlock / 8; ++word) {
        for (uint64_t pattern = 0; pattern < 256; ++pattern) {
            for (const uint64_t rest : {uint64_t{0}, ~uint64_t{0}, random()}) {
                const uint64_t in_word = uint64_t{0xFF} << (8 * word);
                expect_pack<Simd>(from, (pattern << (8 * word)) | (rest & ~in_word));
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// pack_two, for every drop of no more than two bytes, with the two bytes
// after the block that it may read.
template <class Simd> void check_pack_two() {
    unsigned char from[kBlock + 2];
    for (size_t i = 0; i < sizeof from; ++i) {
        from[i] = static_cast<unsigned char>('A' + i % 26 + (i / 26) * 32);
    }
    std::vector<uint64_t> drops = {0};
    for (unsigned i = 0; i < kBlock; ++i) {
        drops.push_back(uint64_t{1} << i);
        for (unsigned j = i + 1; j < kBlock; ++j) {
            drops.push_back((uint64_t{1} << i) | (uint64_t{1} << j));
        }
    }
    for (const uint64_t drop : drops) {
        std::string expected;
        for (size_t i = 0; i < kBlock; ++i) {
            if (((drop >> i) & 1) == 0) {
                expected.push_back(static_cast<char>(from[i]));
            }
        }
        std::vector<char> to(kBlock + kPackOverrun + 16, '#');
        const size_t kept = Simd::pack_two(to.data(), from, drop);
        ASSERT_EQ(std::string(to.data(), kept), expected) << "drop " << drop;
        for (size_t i = kept + kPackOverrun; i < to.size(); ++i) {
            ASSERT_EQ(to[i], '#') << "drop " << drop << ": written at " << i;
        }
    }
}

template <class Simd> void check_bits() {
    std::mt19937_64 random(37);
    for (int round = 0; round < 2000; ++round) {
        uint64_t m = random();
        for (int k = round % 4; k > 0; --k) {
            m &= random(); // sparser masks too
        }
        const typename Simd::BitsBelow bits_below{m};
        uint64_t prefix = 0;
        bool odd = false;
        unsigned below = 0;
        for (unsigned i = 0; i < 64; ++i) {
            ASSERT_EQ(bits_below(i), below) << m << " below bit " << i;
            below += (m >> i) & 1;
            odd ^= ((m >> i) & 1) != 0;
            prefix |= static_cast<uint64_t>(odd) << i;
        }
        ASSERT_EQ(Simd::prefix_xor(m), prefix) << m;
    }
}

// The split scan's marks (Simd::quote_marks), which read the byte before the
// block too: random blocks thick with the bytes that matter, every delimiter
// among them.
template <class Simd> void check_quote_marks() {
    std::mt19937 random(41);
    alignas(64) unsigned char buffer[kBlock + 2];
    for (int d = 1; d < 256; ++d) {
        const auto delimiter = static_cast<unsigned char>(d);
        const unsigned char bytes[] = {'"', '"', '\n', '\r', 0, delimiter, 'x', 0xFF};
        for (int round = 0; round < 20; ++round) {
            for (unsigned char &b : buffer) {
                b = bytes[random() % sizeof bytes];
            }
            const unsigned char *const block = buffer + 1;
            uint64_t quotes = 0;
            uint64_t line_feeds = 0;
            uint64_t after_data = 0;
            for (size_t i = 0; i < kBlock; ++i) {
                const unsigned char before = block[static_cast<ptrdiff_t>(i) - 1];
                const bool end_before = before == '"' || before == '\n' || before == delimiter;
                quotes |= static_cast<uint64_t>(block[i] == '"') << i;
                line_feeds |= static_cast<uint64_t>(block[i] == '\n') << i;
                after_data |= static_cast<uint64_t>(block[i] == '"' && !end_before) << i;
            }
            const csv::simd::QuoteMarks got = Simd::quote_marks(block, delimiter);
            ASSERT_EQ(got.quotes, quotes) << d;
            ASSERT_EQ(got.line_feeds, line_feeds) << d;
            ASSERT_EQ(got.quotes_after_data, after_data) << d;
        }
    }
}

template <class Simd> void check_all(const char *name) {
    std::printf("the %s primitives\n", name);
    check_classify<Simd>();
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    check_pack<Simd>();
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    check_pack_two<Simd>();
    if (testing::Test::HasFatalFailure()) {
        return;
    }
    check_bits<Simd>();
}

TEST(Simd, EachInstructionSetsPrimitivesGiveWhatPlainLoopsGive) {
    check_all<csv::simd::Portable>("portable");
    check_quote_marks<csv::simd::Portable>();
#if defined(CSV_HAVE_SSE2_SCANNER)
    check_all<csv::simd::Sse2>("sse2");
#endif
#if defined(CSV_HAVE_AVX2_KERNELS)
    if (runs("avx2")) {
        check_all<csv::simd::Avx2>("avx2");
        check_quote_marks<csv::simd::Avx2>();
    }
#endif
}

} // namespace
