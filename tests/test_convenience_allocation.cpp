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
#include <functional>
#include <set>
#include <string>

using namespace csvtest::allocator;

namespace {

// A call's status under the sweep: allocation number N fails for N from 0
// until the call no longer reaches it. A run without failure must succeed.
void fail_each_allocation(const char *what, const std::function<int()> &call,
                          const std::function<void(int status, const SweepRun &run)> &check) {
    int status = -1;
    sweep_allocations(
        what, [&] { status = tracked(call); },
        [&](const SweepRun &run) {
            if (!run.failed()) {
                EXPECT_EQ(status, 0) << "without a failure";
            }
            check(status, run);
        });
}

TEST(ConvenienceAllocation, FieldCount) {
    int count = -1;
    fail_each_allocation(
        "CSVFieldCount", [&] { return CSVFieldCount(&count, kSample.c_str(), ","); },
        [&](int status, const SweepRun &) {
            EXPECT_TRUE(status == 0 || status == 3) << status;
            EXPECT_EQ(count, status == 0 ? 4 : 0);
        });
}

TEST(ConvenienceAllocation, ParseFieldWithLineFeed) {
    char output[64];
    std::set<int> statuses;
    fail_each_allocation(
        "parseCSV",
        [&] {
            std::strcpy(output, "untouched");
            return parseCSV(output, kSample.c_str(), ",", 1);
        },
        [&](int status, const SweepRun &) {
            statuses.insert(status);
            ASSERT_TRUE(status == 0 || status == 3) << status;
            EXPECT_STREQ(output, status == 0 ? "12\\\\n\\\\3" : "untouched");
        });
    EXPECT_EQ(statuses, (std::set<int>{0, 3}));
}

// The bounded copy, into a buffer that fits and into one a byte short: the
// answer (the field, or status 4 with the size) or status 3, and the buffer
// written only with the whole field.
TEST(ConvenienceAllocation, ParseToBuffer) {
    for (const int size : {9, 8}) {
        const int answer = size == 9 ? 0 : 4;
        char output[16];
        int needed = -1;
        int status = -1;
        std::set<int> statuses;
        sweep_allocations(
            "parseCSVToBuffer into " + std::to_string(size) + " bytes",
            [&] {
                std::strcpy(output, "untouched");
                status = tracked([&] {
                    return parseCSVToBuffer(output, size, &needed, kSample.c_str(), ",", 1);
                });
            },
            [&](const SweepRun &run) {
                statuses.insert(status);
                if (!run.failed()) {
                    EXPECT_EQ(status, answer) << "without a failure";
                }
                ASSERT_TRUE(status == answer || status == 3) << status;
                EXPECT_EQ(needed, status == answer ? 9 : 0);
                EXPECT_STREQ(output, status == 0 ? "12\\\\n\\\\3" : "untouched");
            });
        EXPECT_EQ(statuses, (std::set<int>{answer, 3}));
    }
}

using ConvenienceAllocationFiles = TempDirTest;

TEST_F(ConvenienceAllocationFiles, TextToFile) {
    const std::string out = path("out.txt");
    StatusBuffer status;
    std::set<std::string> texts;
    fail_each_allocation(
        "parseCSVToFile",
        [&] { return parseCSVToFile(out.c_str(), kSample.c_str(), ",", status.get()); },
        [&](int code, const SweepRun &) {
            texts.insert(status.text());
            EXPECT_TRUE(status.guardsIntact());
            if (code == 0) {
                EXPECT_EQ(status.text(), "Success!");
                EXPECT_EQ(readFile(out), kSampleLines);
            }
        });
    // The stream and the parser can each fail; the escaping allocates nothing.
    EXPECT_EQ(texts,
              (std::set<std::string>{"Success!", "Failed to open Output File", "Parse Error"}));
}

TEST_F(ConvenienceAllocationFiles, FileToFile) {
    const std::string in = path("in.csv");
    const std::string out = path("out.txt");
    writeFile(in, "a,b\n\"c\nd\",e\n" + std::string(300, 'f') + "\n");
    const std::string expected =
        "a\nb\n$%&*!\nc\\\\n\\\\d\ne\n$%&*!\n" + std::string(300, 'f') + "\n$%&*!\n";
    StatusBuffer status;
    std::set<std::string> texts;
    fail_each_allocation(
        "parseCSVFileToFile",
        [&] { return parseCSVFileToFile(out.c_str(), in.c_str(), ",", status.get()); },
        [&](int code, const SweepRun &) {
            texts.insert(status.text());
            EXPECT_TRUE(status.guardsIntact());
            if (code == 0) {
                EXPECT_EQ(status.text(), "Success!");
                EXPECT_EQ(readFile(out), expected);
            }
        });
    EXPECT_EQ(texts, (std::set<std::string>{"Success!", "Failed to open Input File",
                                            "Failed to open Output File", "Parse Error"}));
}

// The calls with options and a reason: whatever fails, the reason is empty
// exactly when the status is 0, and the reason of a failure is never cut
// short of its NUL.
TEST_F(ConvenienceAllocationFiles, ReasonsOfTheCallsWithOptions) {
    const std::string in = path("in.csv");
    const std::string out = path("out.txt");
    writeFile(in, "\xEF\xBB\xBF"
                  "a,b\n\"c\nd\",e\n");
    struct Call {
        const char *name;
        std::function<int(char *status, char *reason, int size)> run;
    };
    const Call calls[] = {
        {"parseCSVFileToFileWithOptions",
         [&](char *status, char *reason, int size) {
             return parseCSVFileToFileWithOptions(out.c_str(), in.c_str(), ",", CSV_SKIP_BOM,
                                                  status, reason, size);
         }},
        {"parseCSVToFileWithOptions",
         [&](char *status, char *reason, int size) {
             return parseCSVToFileWithOptions(out.c_str(), kSample.c_str(), ",", CSV_STRICT_QUOTES,
                                              status, reason, size);
         }},
        {"CSVFieldCountWithOptions",
         [&](char *, char *reason, int size) {
             int count = 0;
             return CSVFieldCountWithOptions(&count, kSample.c_str(), ",", CSV_SKIP_BOM, reason,
                                             size);
         }},
    };
    for (const Call &call : calls) {
        StatusBuffer status;
        char reason[256];
        int code = -1;
        sweep_allocations(
            call.name,
            [&] {
                std::memset(reason, '#', sizeof reason);
                code = tracked([&] { return call.run(status.get(), reason, sizeof reason); });
            },
            [&](const SweepRun &run) {
                ASSERT_NE(std::memchr(reason, '\0', sizeof reason), nullptr);
                if (!run.failed()) {
                    EXPECT_EQ(code, 0) << "without a failure";
                }
                EXPECT_EQ(code == 0, reason[0] == '\0') << code << " " << reason;
            });
    }
}

} // namespace
