// Linked into every test binary that reads with the reference: a test that
// ends while the reference still keeps something for a parser (released
// with CsvParser_destroy instead of reference_destroy) fails the run. The
// next parser made at that address would inherit its positions and options,
// and a test far away would fail, depending on how the allocator reuses
// addresses.
#include "reference_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string &first_offender() {
    static std::string name;
    return name;
}

// After each test: did it leave more parsers kept than it found?
class KeptParsersWatch : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo &test) override {
        if (reference_parsers_kept() > kept_ && first_offender().empty()) {
            first_offender() = std::string(test.test_suite_name()) + "." + test.name();
        }
        kept_ = reference_parsers_kept();
    }
    size_t kept_ = 0;
};

// At the end of the run: the failure, naming the first test at fault.
class KeptParsersCheck : public testing::Environment {
    void TearDown() override {
        EXPECT_EQ(first_offender(), "")
            << "this test left a parser read by the reference unreleased "
               "(release such parsers with reference_destroy)";
    }
};

// gtest owns both from here on.
const bool kInstalled = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new KeptParsersWatch);
    testing::AddGlobalTestEnvironment(new KeptParsersCheck);
    return true;
}();

} // namespace
