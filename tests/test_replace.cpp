// Substring replacement.
#include "CSV.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks replace, which scans from the left, swaps each match of a pattern for another text and
// returns a block that the caller frees. An empty pattern matches nothing, and a null argument
// gives null.
TEST(Replace, LeftmostNonOverlappingMatches) {
    // The scan resumes behind a match: in aaa the pattern aa matches at 0, and the single a left
    // over stays, giving ba.
    struct Case {
        const char *text, *pattern, *replacement, *expected;
    } cases[] = {
        {"a\nb\n", "\n", "\\\\n\\\\", "a\\\\n\\\\b\\\\n\\\\"},
        {"abc", "b", "XYZ", "aXYZc"},
        {"aaa", "aa", "b", "ba"},
        {"aaaa", "aa", "b", "bb"},
        {"ab", "b", "c", "ac"},
        {"abc", "x", "y", "abc"},
        {"", "x", "yy", ""},
        {"abab", "ab", "", ""},
        {"xabx", "ab", "", "xx"},
        {"ab", "abc", "z", "ab"},
        {"aXbXc", "X", "\xC3\xA9",
         "a\xC3\xA9"
         "b\xC3\xA9"
         "c"},
        {"abc", "", "z", "abc"},
    };
    for (const Case &c : cases) {
        char *result = replace(c.text, c.pattern, c.replacement);
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, c.expected) << c.text << " / " << c.pattern;
        free(result);
    }
}

TEST(Replace, LineFeedEscapeIsTwelveBytesForTwoLineFeeds) {
    char *result = replace("a\nb\n", "\n", "\\\\n\\\\");
    // The literal is split before b, which is a hex digit and would otherwise be read into the
    // escape.
    EXPECT_EQ(std::string(result), std::string("a\x5C\x5C\x6E\x5C\x5C"
                                               "b\x5C\x5C\x6E\x5C\x5C"));
    // Two letters plus two escapes of 5 bytes.
    EXPECT_EQ(std::string(result).size(), 12u);
    free(result);
}

TEST(Replace, ResultIsAFreshBlockAndInputsStayUnchanged) {
    const char text[] = "abc";
    char *result = replace(text, "q", "r");
    // Without a match there is still a new block, so callers can free the result in either case.
    EXPECT_NE(result, text);
    EXPECT_STREQ(text, "abc");
    free(result);
}

TEST(Replace, NullArgumentsGiveNull) {
    EXPECT_EQ(replace(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(replace("a", nullptr, "b"), nullptr);
    EXPECT_EQ(replace("a", "b", nullptr), nullptr);
}

} // namespace
