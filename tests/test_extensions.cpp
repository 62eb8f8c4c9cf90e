// The calls for hosts with fixed buffers or another C runtime:
// parseCSVToBuffer (sizes, statuses, guard bytes past the buffer) and the
// release calls CsvParser_free_row and CsvParser_free.
#include "CSV.h"
#include "convenience_test_support.h"
#include "reader_cases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Tests copying one field into a buffer of fixed size, and giving back memory that the library
// allocated. A buffer filled with one character and followed by guard bytes shows whether a call
// wrote nothing, wrote just the field and its NUL, or went too far. A table and two argument tests
// fix the statuses and sizes. The agreement test then walks the path of a host: ask for the size,
// allocate, call again, and compare with parseCSV. The last tests free rows, arrays and strings
// through the library's own calls, which a host with another C runtime needs.
constexpr char kFill = '#';
constexpr size_t kGuardBytes = 16;

// `size` bytes the call may use, then guard bytes it must never touch.
struct GuardedBuffer {
    // The size must not be negative, because it is cast before the guard is added; the table test
    // passes 0 here for its negative case.
    explicit GuardedBuffer(int size)
        : size(size), bytes(static_cast<size_t>(size) + kGuardBytes, kFill) {}
    int size;
    std::vector<char> bytes;

    // Compares the guard as well, so a single changed byte anywhere in the storage counts as a
    // write.
    bool untouched() const { return bytes == std::vector<char>(bytes.size(), kFill); }
    // The field and its NUL at the start, fill bytes after them.
    std::optional<std::string> field() const {
        // Only the usable bytes are searched: a NUL that landed in the guard does not count as the
        // end of the field.
        auto nul = std::find(bytes.begin(), bytes.begin() + size, '\0');
        if (nul == bytes.begin() + size) {
            return std::nullopt;
        }
        // The rest must still be fill, so padding with zeros fails too. For "ab" in a buffer of 40
        // the NUL is at index 2, and indexes 3 to 55 have to be '#'.
        if (!std::all_of(nul + 1, bytes.end(), [](char c) { return c == kFill; })) {
            return std::nullopt;
        }
        return std::string(bytes.begin(), nul);
    }
};

struct BufferCase {
    const char *name;
    std::string text;
    const char *delimiter;
    int column;
    // Handed to the call as it stands, even when it is negative.
    int size;
    bool nullOutput;
    int status;
    // The bytes for the escaped field and its NUL, given both on success and with status 4; 0 when
    // there is no field to copy.
    int needed;
    std::optional<std::string> field; // nullopt: the buffer stays untouched
};

void PrintTo(const BufferCase &c, std::ostream *os) {
    *os << c.name;
}

class ParseToBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(ParseToBuffer, StatusNeededAndBuffer) {
    const BufferCase &c = GetParam();
    // The storage is clamped to 0 usable bytes while the call still gets the raw size, so in the
    // NegativeSize case any write lands in the guard and shows.
    GuardedBuffer buffer(c.size < 0 ? 0 : c.size);
    // No case expects -7, so an expected 0 proves that the call set the value.
    int needed = -7;
    int status = parseCSVToBuffer(c.nullOutput ? nullptr : buffer.bytes.data(), c.size, &needed,
                                  c.text.c_str(), c.delimiter, c.column);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(needed, c.needed);
    if (c.field) {
        EXPECT_EQ(buffer.field(), c.field) << "field, NUL, then untouched bytes expected";
    } else {
        EXPECT_TRUE(buffer.untouched()) << "the buffer was written";
    }
}

const std::string kLong(300, 'z');

// Exact sizes come in pairs with one byte less. The field "456" with a line feed at its end needs
// 3 + 5 + 1 = 9 bytes, so 9 succeeds and 8 gives status 4. An empty field and empty text differ:
// the first needs 1 byte for its NUL, the second succeeds with 0 and leaves the buffer alone.
// Status 1 is a bad argument, 2 a column past the row, 3 no usable row or delimiter.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseToBuffer,
    ::testing::Values(
        BufferCase{"ExactFit", "ab,cde", ",", 2, 4, false, 0, 4, "cde"},
        BufferCase{"OneShort", "ab,cde", ",", 2, 3, false, 4, 4, std::nullopt},
        BufferCase{"SizeZero", "ab,cde", ",", 2, 0, false, 4, 4, std::nullopt},
        BufferCase{"RoomToSpare", "ab,cde", ",", 1, 40, false, 0, 3, "ab"},
        BufferCase{"SizeQueryWithNullBuffer", "ab,cde", ",", 2, 0, true, 4, 4, std::nullopt},
        // The escaped form counts, not the field: "a\nb" needs 3 + 4 + 1 bytes.
        BufferCase{"EscapedExactFit", "\"a\nb\"", ",", 1, 8, false, 0, 8, "a\\\\n\\\\b"},
        BufferCase{"EscapedOneShort", "\"a\nb\"", ",", 1, 7, false, 4, 8, std::nullopt},
        BufferCase{"EscapeAtTheVeryEnd", kSample, ",", 2, 9, false, 0, 9, "456\\\\n\\\\"},
        BufferCase{"EscapeAtTheVeryEndOneShort", kSample, ",", 2, 8, false, 4, 9, std::nullopt},
        BufferCase{"EmptyFieldNeedsItsNul", ",x", ",", 1, 1, false, 0, 1, ""},
        BufferCase{"EmptyFieldSizeZero", ",x", ",", 1, 0, false, 4, 1, std::nullopt},
        BufferCase{"LongFieldOneShort", kLong + ",x", ",", 1, 300, false, 4, 301, std::nullopt},
        BufferCase{"LongFieldExact", kLong + ",x", ",", 1, 301, false, 0, 301, kLong},
        BufferCase{"OnlyTheFirstRow", "a\nlonger,b", ",", 1, 2, false, 0, 2, "a"},
        BufferCase{"EmptyTextCopiesNothing", "", ",", 1, 8, false, 0, 0, std::nullopt},
        BufferCase{"EmptyTextSizeQuery", "", ",", 1, 0, true, 0, 0, std::nullopt},
        BufferCase{"ColumnBeyondRow", "a,b", ",", 3, 8, false, 2, 0, std::nullopt},
        BufferCase{"ColumnBeyondRowSizeQuery", "a,b", ",", 3, 0, true, 2, 0, std::nullopt},
        BufferCase{"ColumnZero", "a,b", ",", 0, 8, false, 1, 0, std::nullopt},
        BufferCase{"NegativeColumn", "a,b", ",", -1, 8, false, 1, 0, std::nullopt},
        BufferCase{"NegativeSize", "a,b", ",", 1, -1, false, 1, 0, std::nullopt},
        BufferCase{"NullBufferWithASize", "a,b", ",", 1, 8, true, 1, 0, std::nullopt},
        BufferCase{"NoRow", "\"", ",", 1, 8, false, 3, 0, std::nullopt},
        BufferCase{"RejectedDelimiter", "a,b", "\"", 1, 8, false, 3, 0, std::nullopt},
        BufferCase{"EmptyDelimiterMeansComma", "a,b;c", "", 2, 4, false, 0, 4, "b;c"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ParseToBufferArguments, NullTextOrDelimiterIsRejectedAndNeededCleared) {
    GuardedBuffer buffer(8);
    int needed = -7;
    EXPECT_EQ(parseCSVToBuffer(buffer.bytes.data(), 8, &needed, nullptr, ",", 1), 1);
    EXPECT_EQ(needed, 0);
    // Set back so that the second call has to clear it itself and cannot pass on the 0 of the
    // first.
    needed = -7;
    EXPECT_EQ(parseCSVToBuffer(buffer.bytes.data(), 8, &needed, "a,b", nullptr, 1), 1);
    EXPECT_EQ(needed, 0);
    EXPECT_TRUE(buffer.untouched());
}

// Without a place for the size the status alone tells the outcome: "abc" is refused with 3 bytes
// and copied with 4.
TEST(ParseToBufferArguments, NeededMayBeNull) {
    GuardedBuffer buffer(3);
    EXPECT_EQ(parseCSVToBuffer(buffer.bytes.data(), 3, nullptr, "abc", ",", 1), 4);
    EXPECT_TRUE(buffer.untouched());
    GuardedBuffer roomy(4);
    EXPECT_EQ(parseCSVToBuffer(roomy.bytes.data(), 4, nullptr, "abc", ",", 1), 0);
    EXPECT_EQ(roomy.field(), "abc");
}

// Over every case of the reader table and every column of its first row (and
// one beyond): a size query, then a buffer one byte short, then one of exactly
// the size asked for, which must hold what parseCSV writes.
TEST(ParseToBufferAgreement, GrowToNeededThenMatchParseCSV) {
    for (const csvtest::ReaderCase &c : csvtest::reader_cases()) {
        const char *text = c.input.c_str();
        const char *delimiter = c.delimiter.c_str();
        int count = 0;
        CSVFieldCount(&count, text, delimiter);
        // Goes one past the count to reach the failure for a missing column. With a count of 0
        // column 1 is still tried.
        for (int column = 1; column <= count + 1; ++column) {
            SCOPED_TRACE(std::string(c.name) + " column " + std::to_string(column));
            // parseCSV is given no size, so the buffer must fit the worst case beforehand: a line
            // feed grows to five characters, and the 8 extra bytes leave room for the NUL.
            std::vector<char> reference(c.input.size() * 5 + 8, '\0');
            const int referenceStatus = parseCSV(reference.data(), text, delimiter, column);

            int needed = -7;
            int status = parseCSVToBuffer(nullptr, 0, &needed, text, delimiter, column);
            // Empty text belongs with the failures here: the status is the same as parseCSV's, but
            // there is no field and so no size to grow to.
            if (referenceStatus != 0 || text[0] == '\0') {
                EXPECT_EQ(status, referenceStatus);
                EXPECT_EQ(needed, 0);
                continue;
            }
            // Asserted and not just expected, because the buffers below are allocated from this
            // size.
            ASSERT_EQ(status, 4);
            ASSERT_EQ(needed, static_cast<int>(strlen(reference.data())) + 1);

            // For an empty field this is size 0 with a pointer that is not null, which must also
            // give status 4.
            GuardedBuffer shortBuffer(needed - 1);
            EXPECT_EQ(parseCSVToBuffer(shortBuffer.bytes.data(), needed - 1, &needed, text,
                                       delimiter, column),
                      4);
            EXPECT_TRUE(shortBuffer.untouched());

            // Sized from the value the refused call has just written, so that call too must report
            // the full size.
            GuardedBuffer exact(needed);
            EXPECT_EQ(
                parseCSVToBuffer(exact.bytes.data(), needed, &needed, text, delimiter, column), 0);
            EXPECT_EQ(exact.field(), std::string(reference.data()));
        }
    }
}

// ---------------------------------------------------------------- release

// A row released in one call: each field and the array are freed exactly
// once (the sanitizers and the allocation suite see a double or a missed one),
// also when the array has grown.
TEST(FreeRow, ReleasesRowsOfEveryShape) {
    // The header row "a" is followed by a row with a quoted line feed and an empty field, then by
    // one of 70 fields to make the array grow. The loop sees only the last two, hence the counts 3
    // and 70.
    std::string text = "a\n\"b\nc\",,d\n";
    for (int i = 0; i < 70; ++i) {
        text += (i ? "," : "") + std::to_string(i);
    }
    CsvParser *parser = CsvParser_new_from_string(text.c_str(), ",", 1);
    std::vector<int> counts;
    while (CsvRow *row = CsvParser_getRow(parser)) {
        counts.push_back(CsvParser_getNumFields(row));
        // The count is read first, as the row must not be used after this call. Each returned row
        // is the caller's to free.
        CsvParser_free_row(row);
    }
    EXPECT_EQ(counts, (std::vector<int>{3, 70}));
    CsvParser_free_row(nullptr);
    CsvParser_destroy(parser); // the header row is the parser's
}

TEST(FreeBlock, ReleasesWhatTheLibraryHandedOut) {
    char *text = replace("a\nb", "\n", "--");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a--b");
    CsvParser_free(text);
    CsvParser *parser = CsvParser_new_from_string("x,y", ",", 0);
    CsvRow *row = CsvParser_getRow(parser);
    // The array is fetched while the row still exists. CsvParser_destroy_row leaves it to the
    // caller, who frees it separately; CsvParser_free_row does both in one call, so the two ways
    // must not be mixed for one row.
    char **fields = CsvParser_getFields(row);
    CsvParser_destroy_row(row);
    CsvParser_free(fields);
    CsvParser_free(nullptr);
    CsvParser_destroy(parser);
}

} // namespace
