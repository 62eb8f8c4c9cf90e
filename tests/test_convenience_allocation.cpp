// The convenience entry points when memory runs out: every allocation a call
// makes is failed in turn. Whatever fails, nothing leaks, and a call either
// reports a failure or delivers the complete, correct result; it never
// reports success over a partial one.
#include "CSV.h"
#include "convenience_test_support.h"

#include "failing_allocator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

using namespace csvtest::allocator;

namespace {

struct CallResult {
    int status;
    long allocations;
    long leaked;
};

// One call with allocation number `failAt` failing (-1: none).
template <class Call> CallResult runFailingAt(long failAt, Call call) {
    failCountdown = failAt;
    allocations = 0;
    liveBlocks = 0;
    tracking = true;
    int status = call();
    tracking = false;
    failCountdown = -1;
    return {status, allocations, liveBlocks};
}

// Runs `call` once with no failure, which must give `cleanStatus`, then with
// each of its allocations failing in turn; `check` judges every run's result.
template <class Call, class Check>
void failEachAllocation(Call call, Check check, int cleanStatus = 0) {
    CallResult clean = runFailingAt(-1, call);
    ASSERT_EQ(clean.status, cleanStatus);
    ASSERT_EQ(clean.leaked, 0);
    ASSERT_GT(clean.allocations, 0);
    check(clean);
    for (long n = 0; n < clean.allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        CallResult run = runFailingAt(n, call);
        EXPECT_EQ(run.leaked, 0);
        check(run);
    }
}

TEST(ConvenienceAllocation, FieldCount) {
    int count = -1;
    failEachAllocation([&] { return CSVFieldCount(&count, kSample.c_str(), ","); },
                       [&](const CallResult &run) {
                           EXPECT_TRUE(run.status == 0 || run.status == 3) << run.status;
                           EXPECT_EQ(count, run.status == 0 ? 4 : 0);
                       });
}

TEST(ConvenienceAllocation, ParseFieldWithLineFeed) {
    char output[64];
    std::set<int> statuses;
    failEachAllocation(
        [&] {
            std::strcpy(output, "untouched");
            return parseCSV(output, kSample.c_str(), ",", 1);
        },
        [&](const CallResult &run) {
            statuses.insert(run.status);
            ASSERT_TRUE(run.status == 0 || run.status == 3) << run.status;
            EXPECT_STREQ(output, run.status == 0 ? "12\\\\n\\\\3" : "untouched");
        });
    EXPECT_EQ(statuses, (std::set<int>{0, 3}));
}

// The bounded copy, into a buffer that fits and into one a byte short: the
// answer (the field, or status 4 with the size) or status 3, and the buffer
// written only with the whole field.
TEST(ConvenienceAllocation, ParseToBuffer) {
    for (const int size : {9, 8}) {
        SCOPED_TRACE("buffer of " + std::to_string(size));
        const int answer = size == 9 ? 0 : 4;
        char output[16];
        int needed = -1;
        std::set<int> statuses;
        failEachAllocation(
            [&] {
                std::strcpy(output, "untouched");
                return parseCSVToBuffer(output, size, &needed, kSample.c_str(), ",", 1);
            },
            [&](const CallResult &run) {
                statuses.insert(run.status);
                ASSERT_TRUE(run.status == answer || run.status == 3) << run.status;
                EXPECT_EQ(needed, run.status == answer ? 9 : 0);
                EXPECT_STREQ(output, run.status == 0 ? "12\\\\n\\\\3" : "untouched");
            },
            answer);
        EXPECT_EQ(statuses, (std::set<int>{answer, 3}));
    }
}

using ConvenienceAllocationFiles = TempDirTest;

TEST_F(ConvenienceAllocationFiles, TextToFile) {
    const std::string out = path("out.txt");
    char message[27];
    std::set<std::string> texts;
    failEachAllocation([&] { return parseCSVToFile(out.c_str(), kSample.c_str(), ",", message); },
                       [&](const CallResult &run) {
                           texts.insert(message);
                           if (run.status == 0) {
                               EXPECT_STREQ(message, "Success!");
                               EXPECT_EQ(readFile(out), kSampleLines);
                           }
                       });
    // The stream, the parser and the escaped copy can each fail.
    EXPECT_EQ(texts, (std::set<std::string>{"Success!", "Failed to open Output File", "Parse Error",
                                            "Error during line escaping"}));
}

TEST_F(ConvenienceAllocationFiles, FileToFile) {
    const std::string in = path("in.csv");
    const std::string out = path("out.txt");
    writeFile(in, "a,b\n\"c\nd\",e\n" + std::string(300, 'f') + "\n");
    const std::string expected =
        "a\nb\n$%&*!\nc\\\\n\\\\d\ne\n$%&*!\n" + std::string(300, 'f') + "\n$%&*!\n";
    char message[27];
    std::set<std::string> texts;
    failEachAllocation([&] { return parseCSVFileToFile(out.c_str(), in.c_str(), ",", message); },
                       [&](const CallResult &run) {
                           texts.insert(message);
                           if (run.status == 0) {
                               EXPECT_STREQ(message, "Success!");
                               EXPECT_EQ(readFile(out), expected);
                           }
                       });
    EXPECT_EQ(texts, (std::set<std::string>{"Success!", "Failed to open Input File",
                                            "Failed to open Output File", "Parse Error",
                                            "Error during line escaping"}));
}

} // namespace
