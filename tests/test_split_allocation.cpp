// Allocation failure in the split and in the parsers over its parts: every
// allocation of a split, its scan, its parts' parsers and their reads fails
// in turn. Whatever fails says "Out of memory" and leaks nothing, and a run
// that gets through gives the rows of a run without failure.
#include "failing_allocator.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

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

} // namespace
