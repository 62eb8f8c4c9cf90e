// Allocation failure in the split and in the parsers over its parts: every
// allocation of a split, its scan, its parts' parsers and their reads fails
// in turn. Whatever fails says "Out of memory" and leaks nothing, and a run
// that gets through gives the rows of a run without failure. The same for
// the calls that allocate on threads of their own, the scan of a large input
// and the parallel conversion, with any thread's allocation failing. Built
// with the library's sources (csv_library_internals), so that the parallel
// conversion runs with limits small enough for a quick sweep.
#include "convenience_test_support.h"
#include "failing_allocator.h"
#include "parallel_limits.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace csvtest;
using namespace csvtest::allocator;

namespace {

// A header, a quoted line feed where a cut falls, a doubled quote, CR LF, a
// last row without a line feed.
const std::string kText = "h1,h2\n\"a\nb\",c\r\n\"\"\"q\"\"\",d\ne,\"f\ng\"\nlast,row";

// "Out of memory", or a file that could not be opened for lack of it.
bool out_of_memory(const std::string &error) {
    return error == CSV_ERROR_OUT_OF_MEMORY || error.find(strerror(ENOMEM)) != std::string::npos;
}

// The rows of every part, in order, read as a host with memory back would:
// a read that ran out is tried again. "oom" where the split or a part's
// parser could not be had.
std::string read_split(bool in_file, const std::string &path, bool view) {
    CsvSplit *split = tracked([&] {
        return in_file ? CsvSplit_newFromFile(path.c_str(), ",", 1, CSV_STRICT_FIELD_COUNT, 4)
                       : CsvSplit_newFromString(kText.c_str(), ",", 1, CSV_STRICT_FIELD_COUNT, 4);
    });
    if (split == nullptr) {
        return "oom";
    }
    std::string rows;
    if (tracked([&] { return CsvSplit_scan(split, 1); }) != 0) {
        rows = out_of_memory(CsvSplit_getErrorMessage(split)) ? "oom"
                                                              : CsvSplit_getErrorMessage(split);
    }
    for (int i = 0; rows.find("oom") == std::string::npos && i < CsvSplit_getPartCount(split);
         ++i) {
        CsvParser *parser = tracked([&] { return CsvParser_newPart(split, i); });
        if (parser == nullptr) {
            rows = "oom";
            break;
        }
        std::string part = "[" + Row(fields_of(CsvParser_getHeader(parser)))[0] + "]";
        for (int calls = 0; calls < 100; ++calls) {
            CsvRow *owned = nullptr;
            const CsvRow *row = tracked([&]() -> const CsvRow * {
                return view ? CsvParser_getRowView(parser) : (owned = CsvParser_getRow(parser));
            });
            if (row == nullptr) {
                const std::string error = error_of(parser);
                if (out_of_memory(error)) {
                    continue;
                }
                part += "(" + error + ")";
                break;
            }
            for (const std::string &field : fields_of(row)) {
                part += field + "|";
            }
            part += ";";
            tracked([&] { release(owned); });
        }
        rows += part;
        tracked([&] { CsvParser_destroy(parser); });
    }
    tracked([&] { CsvSplit_destroy(split); });
    return rows;
}

TEST(SplitAllocation, EveryAllocationFailsInTurn) {
    TempFile file(kText);
    for (bool in_file : {false, true}) {
        for (bool view : {false, true}) {
            const std::string expected = read_split(in_file, file.path(), view);
            ASSERT_EQ(expected.find("oom"), std::string::npos);
            std::string got;
            sweep_allocations(
                std::string(in_file ? "file" : "text") + (view ? " view" : " rows"),
                [&] { got = read_split(in_file, file.path(), view); },
                [&](const SweepRun &run) {
                    if (got != "oom" || !run.failed()) {
                        EXPECT_EQ(got, expected);
                    }
                });
        }
    }
}

// Quoted line feeds, doubled quotes and CR LF throughout, in long fields, so
// that a conversion of it is quick; `bytes` or a row more.
std::string sample_text(size_t bytes) {
    const std::string rows =
        "id,\"quoted\nline " + std::string(400, 't') + "\",\"a\"\"b\",plain\r\n7,,\"\",x\n";
    std::string text = "h1,h2,h3,h4\n";
    while (text.size() < bytes) {
        text += rows;
    }
    return text;
}

// An input large enough for the scan's threads (8 MiB and more).
std::string large_text() {
    return sample_text((size_t{8} << 20) + (512 << 10));
}

struct PartSpan {
    long long start, end, line, row;
    bool operator==(const PartSpan &) const = default;
};

std::vector<PartSpan> parts_of(const CsvSplit *split) {
    std::vector<PartSpan> parts;
    for (int i = 0; i < CsvSplit_getPartCount(split); ++i) {
        PartSpan p{};
        CsvPosition at{};
        CsvSplit_getPart(split, i, &p.start, &p.end, &at);
        p.line = at.line;
        p.row = at.row;
        parts.push_back(p);
    }
    return parts;
}

TEST(SplitAllocation, AnyThreadsAllocationFailsInTheScan) {
    TempFile file(large_text());
    std::vector<PartSpan> expected;
    {
        CsvSplit *split = CsvSplit_newFromFile(file.path().c_str(), ",", 1, 0, 4);
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(CsvSplit_scan(split, 4), 0);
        expected = parts_of(split);
        CsvSplit_destroy(split);
        ASSERT_EQ(expected.size(), 4u);
    }
    std::set<std::string> outcomes;
    sweep_allocations<AllThreads>(
        "the scan of a large file on 4 threads",
        [&] {
            CsvSplit *split = tracked<AllThreads>(
                [&] { return CsvSplit_newFromFile(file.path().c_str(), ",", 1, 0, 4); });
            if (split == nullptr) {
                outcomes.insert("no split");
                return;
            }
            if (tracked<AllThreads>([&] { return CsvSplit_scan(split, 4); }) != 0) {
                const std::string error = CsvSplit_getErrorMessage(split);
                EXPECT_TRUE(out_of_memory(error)) << error;
                outcomes.insert("scan failed");
            } else {
                EXPECT_EQ(parts_of(split), expected);
                outcomes.insert("scanned");
            }
            tracked<AllThreads>([&] { CsvSplit_destroy(split); });
        },
        [](const SweepRun &) {});
    EXPECT_EQ(outcomes, (std::set<std::string>{"no split", "scan failed", "scanned"}));
}

// The limits the sweep runs with: the scan on threads, and the input in 12
// parts, 4 for each of 3 threads and more than the writer's window of 6
// parts, so that written parts' blocks are reused; each part's lines pass
// its buffer a few times, as a part's lines of the real size do.
constexpr csv::parallel::Limits kSweepLimits{64 << 10, 16 << 10, 64 << 10, 4 << 10};
constexpr int kSweepThreads = 3;
constexpr size_t kSweepBytes = size_t{12} * (16 << 10) + 1000;

int convert_in_parallel(const std::string &out, const std::string &in, char *status, char *reason,
                        int reason_size) {
    return csv::parallel::convert_file_parallel(out.c_str(), in.c_str(), ",", 0, kSweepThreads,
                                                status, reason, reason_size, kSweepLimits);
}

// The parallel conversion with any thread's allocation failing: it reports
// a failure or writes the serial call's output; a failure leaves at most the
// serial output's first lines, as the serial call does when memory runs out
// midway.
TEST(SplitAllocation, AnyThreadsAllocationFailsInTheParallelConversion) {
    TempFile file(sample_text(kSweepBytes));
    const std::string out = file.dir() + "/out.txt";
    // A missing output reads as empty: a failure may leave none.
    const auto read_output = [&] { return readFile(out).value_or(""); };
    char status[64];
    char reason[256];
    ASSERT_EQ(parseCSVFileToFileWithOptions(out.c_str(), file.path().c_str(), ",", 0, status,
                                            reason, sizeof reason),
              0);
    const std::string expected = read_output();
    ASSERT_GT(expected.size() / 12, 3 * kSweepLimits.part_buffer)
        << "a part's lines fit its buffer";
    // glibc keeps an ended thread's stack, and the thread-local block it
    // allocated for it, for the next thread: one conversion untracked first,
    // so that the sweep's threads reuse them rather than count them as leaks.
    ASSERT_EQ(convert_in_parallel(out, file.path(), status, reason, sizeof reason), 0);
    ASSERT_TRUE(read_output() == expected) << "the parallel conversion differs from the serial one";
    std::set<std::string> statuses;
    int code = -1;
    sweep_allocations<AllThreads>(
        "the parallel conversion on 3 threads",
        [&] {
            std::remove(out.c_str());
            code = tracked<AllThreads>([&] {
                return convert_in_parallel(out, file.path(), status, reason, sizeof reason);
            });
        },
        [&](const SweepRun &run) {
            statuses.insert(status);
            const std::string got = read_output();
            if (code == 0 || !run.failed()) {
                EXPECT_EQ(code, 0);
                EXPECT_STREQ(status, CSV_STATUS_SUCCESS);
                EXPECT_STREQ(reason, "");
                EXPECT_TRUE(got == expected) << "the output differs from the serial call's";
                return;
            }
            EXPECT_NE(std::string(reason), "");
            EXPECT_TRUE(expected.compare(0, got.size(), got) == 0 &&
                        (got.empty() || got.back() == '\n'))
                << "the output of a failure is not the serial output's first lines";
        });
    EXPECT_TRUE(statuses.count(CSV_STATUS_SUCCESS) && statuses.count(CSV_STATUS_PARSE_ERROR))
        << "the sweep should meet both a success and a failure";
}

} // namespace
