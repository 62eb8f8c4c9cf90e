// Sizes past what an int can count.
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

using csvtest::available_memory;

namespace {

TEST(Limits, TextLongerThanIntMaxIsRefusedAtTheFirstRead) {
    // Where size_t is no wider than int (32-bit), no object can be that long,
    // and the compiler rightly rejects the code that would build one.
    if constexpr (sizeof(size_t) <= sizeof(int)) {
        GTEST_SKIP() << "a text longer than INT_MAX bytes cannot exist in this address space";
    } else {
        const size_t length = static_cast<size_t>(INT_MAX) + 2;
        if (available_memory() < 3 * length) {
            GTEST_SKIP() << "needs " << 3 * length / (1 << 20) << " MiB of free memory";
        }
        // malloc rather than a std::string: pages never written stay unbacked.
        std::unique_ptr<char, decltype(&free)> text(static_cast<char *>(malloc(length + 1)), &free);
        ASSERT_NE(text, nullptr);
        memset(text.get(), 'a', length);
        text.get()[100] = '\n';
        text.get()[length] = 0;
        CsvParser *parser = CsvParser_new_from_string(text.get(), ",", 0);
        text.reset();
        ASSERT_NE(parser, nullptr);
        EXPECT_EQ(CsvParser_getRow(parser), nullptr);
        EXPECT_STREQ(CsvParser_getErrorMessage(parser), "Supplied CSV string is too long");
        EXPECT_EQ(parser->textPosition, 0);
        CsvParser_destroy(parser);
    }
}

} // namespace
