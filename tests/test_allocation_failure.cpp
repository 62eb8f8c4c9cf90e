// Allocation failure: every allocation a read makes is failed in turn. The
// process's malloc family is replaced here (this test is built without the
// sanitizers), counting live blocks so that a leak on any path shows.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// Test-only state: the countdown to the failing allocation, and the blocks
// allocated and not yet freed while the library was being called.
thread_local long failCountdown = -1; // -1: never fail
thread_local long liveBlocks = 0;
thread_local long allocations = 0;
thread_local bool tracking = false;

bool should_fail() {
    if (!tracking)
        return false;
    ++allocations;
    if (failCountdown < 0 || failCountdown-- != 0)
        return false;
    errno = ENOMEM;
    return true;
}

void count_block(void *p, long delta) {
    if (tracking && p != nullptr)
        liveBlocks += delta;
}

// Runs `call` with allocations counted (and possibly failed).
template <class Call> auto tracked(Call call) {
    tracking = true;
    auto result = call();
    tracking = false;
    return result;
}

} // namespace

extern "C" void *malloc(size_t size) {
    if (should_fail())
        return nullptr;
    void *p = __libc_malloc(size);
    count_block(p, 1);
    return p;
}

extern "C" void *calloc(size_t n, size_t size) {
    if (should_fail())
        return nullptr;
    void *p = __libc_calloc(n, size);
    count_block(p, 1);
    return p;
}

extern "C" void *realloc(void *old, size_t size) {
    if (should_fail())
        return nullptr;
    void *p = __libc_realloc(old, size);
    if (old == nullptr)
        count_block(p, 1);
    return p;
}

extern "C" void free(void *p) {
    count_block(p, -1);
    __libc_free(p);
}

namespace {

using namespace csvtest;

// A failure that a later read recovers from: memory ran out, or the stream
// could not be opened for lack of it.
bool retryable(const std::string &error) {
    return error == "Out of memory" ||
           (error.rfind("Error opening CSV file for reading:", 0) == 0 &&
            error.find(strerror(ENOMEM)) != std::string::npos);
}

// Creates a parser, reads it to its end and destroys it, with allocation
// number `failAt` failing. A read that fails for lack of memory is simply
// tried again: nothing of the input may be lost or read twice. Returns the
// number of allocations made.
long run_with_failure(const std::function<CsvParser *()> &create, long failAt, Outcome *outcome) {
    liveBlocks = 0;
    allocations = 0;
    failCountdown = failAt;
    CsvParser *parser = tracked(create);
    if (parser != nullptr) {
        for (int calls = 0; calls < 100; ++calls) {
            CsvRow *row = tracked([&] { return CsvParser_getRow(parser); });
            std::string error = error_of(parser);
            if (row == nullptr && !retryable(error)) {
                outcome->finalError = error;
                break;
            }
            if (row != nullptr)
                outcome->rows.push_back(fields_of(row));
            tracked([&] {
                release(row);
                return 0;
            });
        }
        tracked([&] {
            CsvParser_destroy(parser);
            return 0;
        });
    }
    failCountdown = -1;
    EXPECT_EQ(liveBlocks, 0) << "leak with allocation " << failAt << " failing";
    return allocations;
}

void sweep(const char *what, const std::function<CsvParser *()> &create, const Rows &expected) {
    Outcome clean;
    long total = run_with_failure(create, -1, &clean);
    ASSERT_EQ(clean.rows, expected) << what;
    ASSERT_GT(total, 0);
    for (long n = 0; n < total; ++n) {
        Outcome outcome;
        run_with_failure(create, n, &outcome);
        if (outcome.finalError.empty())
            continue; // creation itself failed, and returned null
        ASSERT_EQ(outcome.rows, expected) << what << " with allocation " << n << " failing";
        ASSERT_EQ(outcome.finalError, clean.finalError) << what << " n=" << n;
    }
}

const char kText[] = "h1,h2\n\"a,\"\"b\",c\r\n" // quoted field and CRLF
                     "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,"
                     "26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,"
                     "49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65\n"
                     "\"a long field, longer than the first scratch buffer of sixty-four "
                     "bytes\"";

Rows expected_rows() {
    Row wide;
    for (int i = 0; i <= 65; ++i)
        wide.push_back(std::to_string(i));
    return {{"a,\"b", "c"},
            wide,
            {"a long field, longer than the first scratch buffer of sixty-four bytes"}};
}

TEST(AllocationFailure, StringModeEveryAllocation) {
    sweep(
        "string", [] { return CsvParser_new_from_string(kText, ",", 1); }, expected_rows());
}

TEST(AllocationFailure, FileModeEveryAllocation) {
    TempFile file(kText);
    std::string path = file.path();
    sweep(
        "file", [&] { return CsvParser_new(path.c_str(), ",", 1); }, expected_rows());
}

TEST(AllocationFailure, OpenFailureTextNeedsMemoryToo) {
    TempFile file("");
    std::string path = file.dir() + "/missing.csv";
    sweep("missing", [&] { return CsvParser_new(path.c_str(), ",", 0); }, {});
}

TEST(AllocationFailure, ErrorTextFallsBackToOutOfMemory) {
    CsvParser *parser = CsvParser_new_from_string("", ",", 0);
    failCountdown = 0;
    tracked([&] {
        _CsvParser_setErrorMessage(parser, "a text that cannot be copied");
        return 0;
    });
    failCountdown = -1;
    EXPECT_STREQ(CsvParser_getErrorMessage(parser), "Out of memory");
    _CsvParser_setErrorMessage(parser, "later");
    EXPECT_STREQ(CsvParser_getErrorMessage(parser), "later");
    CsvParser_destroy(parser);
}

TEST(AllocationFailure, ReplaceReturnsNull) {
    failCountdown = 0;
    char *result = tracked([] { return replace("a\nb", "\n", "\\\\n\\\\"); });
    failCountdown = -1;
    EXPECT_EQ(result, nullptr);
}

} // namespace
