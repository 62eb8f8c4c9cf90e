// Huge and hostile inputs: gigabytes in one field, a million fields in one
// row, more parsers than the process may open files, and files that change
// under a parser. Each needs its resources free first and is skipped if not.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace csvtest;

namespace {

constexpr unsigned long long kMiB = 1ull << 20;
constexpr unsigned long long kGiB = 1ull << 30;

unsigned long long available_disk(const std::string &dir) {
    struct statvfs info;
    if (statvfs(dir.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
}

std::string temporary_directory() {
    const char *base = getenv("TMPDIR");
    return base != nullptr ? base : "/tmp";
}

// The process's peak resident set so far.
unsigned long long peak_rss() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<unsigned long long>(usage.ru_maxrss) * 1024;
}

// The byte at offset `i` of the big field: data only, never special.
char field_byte(unsigned long long i) {
    return static_cast<char>('a' + i % 23);
}

TEST(HugeInput, ThreeGiBUnterminatedQuotedFieldComesBackWhole) {
    const unsigned long long fieldSize = 3 * kGiB - 1; // the file is 3 GiB with its quote
    const std::string dir = temporary_directory();
    if (available_disk(dir) < fieldSize + 256 * kMiB) {
        GTEST_SKIP() << "needs 3.25 GiB free on " << dir;
    }
    if (available_memory() < fieldSize + kGiB) {
        GTEST_SKIP() << "needs 4 GiB of free memory";
    }
    TempFile file("");
    {
        FILE *out = fopen(file.path().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::vector<char> block(size_t{23} * 256 * 1024); // a whole number of pattern periods
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = field_byte(i);
        }
        fputc('"', out);
        unsigned long long left = fieldSize;
        while (left > 0) {
            size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
            ASSERT_EQ(fwrite(block.data(), 1, n, out), n) << strerror(errno);
            left -= n;
        }
        ASSERT_EQ(fclose(out), 0);
    }
    const unsigned long long before = peak_rss();
    CsvParser *parser = CsvParser_new(file.path().c_str(), ",", 0);
    CsvRow *row = CsvParser_getRow(parser);
    ASSERT_NE(row, nullptr) << error_of(parser);
    ASSERT_EQ(CsvParser_getNumFields(row), 1);
    const char *field = CsvParser_getFields(row)[0];
    ASSERT_EQ(strlen(field), fieldSize);
    for (unsigned long long at :
         {0ull, 1ull, 4095ull, 65536ull, kGiB, 2 * kGiB + 7, fieldSize - 1}) {
        ASSERT_EQ(field[at], field_byte(at)) << "at " << at;
    }
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    EXPECT_EQ(error_of(parser), "Reached EOF");
    release(row);
    CsvParser_destroy(parser);
    const unsigned long long peak = peak_rss();
    printf("[ figures ] 3 GiB field: peak RSS %llu MiB (%llu MiB before reading)\n", peak / kMiB,
           before / kMiB);
    RecordProperty("peak_rss_mib", std::to_string(peak / kMiB));
    // The field itself is resident once; growing it never holds two copies.
    EXPECT_LT(peak, fieldSize + 256 * kMiB);
}

std::string million_fields(Row *expected) {
    std::string text;
    for (int i = 0; i < 1000000; ++i) {
        std::string field = i % 1000 == 0 ? "\"q," + std::to_string(i) + "\"" : std::to_string(i);
        text += field;
        text += i + 1 < 1000000 ? ',' : '\n';
        expected->push_back(i % 1000 == 0 ? "q," + std::to_string(i) : std::to_string(i));
    }
    return text + "last";
}

// A file past 2 GiB, read to its end: on a 32-bit build this needs 64-bit
// file offsets. Rows of 250 bytes, so that one straddles the 2 GiB mark, and
// a last row without a line feed.
TEST(HugeInput, FilePastTwoGiBIsReadToItsEnd) {
    const std::string first(99, 'p');
    const std::string second(149, 'q');
    const std::string row = first + ',' + second + '\n';
    const std::string last = "end,of,file";
    const unsigned long long rows = (2 * kGiB + 32 * kMiB) / row.size();
    const unsigned long long size = rows * row.size() + last.size();
    const std::string dir = temporary_directory();
    if (available_disk(dir) < size + 256 * kMiB) {
        GTEST_SKIP() << "needs " << (size + 256 * kMiB) / kMiB << " MiB free on " << dir;
    }
    TempFile file("", "large.csv");
    {
        // Written with O_LARGEFILE, so that only the library's own reading
        // depends on how it was built.
        const int out = open(file.path().c_str(), O_WRONLY | O_TRUNC | O_LARGEFILE);
        ASSERT_GE(out, 0) << strerror(errno);
        std::string block;
        for (int i = 0; i < 4096; ++i) {
            block += row;
        }
        for (unsigned long long left = rows; left > 0;) {
            const unsigned long long n = std::min<unsigned long long>(left, 4096);
            const size_t bytes = static_cast<size_t>(n) * row.size();
            ASSERT_EQ(write(out, block.data(), bytes), static_cast<ssize_t>(bytes))
                << strerror(errno);
            left -= n;
        }
        ASSERT_EQ(write(out, last.data(), last.size()), static_cast<ssize_t>(last.size()));
        ASSERT_EQ(close(out), 0) << strerror(errno);
    }
    CsvParser *parser = CsvParser_new(file.path().c_str(), ",", 0);
    unsigned long long seen = 0;
    unsigned long long wrong = 0;
    unsigned long long fieldBytes = 0;
    Row final;
    while (CsvRow *next = CsvParser_getRow(parser)) {
        char **fields = CsvParser_getFields(next);
        if (seen < rows) {
            if (CsvParser_getNumFields(next) != 2 || first != fields[0] || second != fields[1]) {
                ++wrong;
            }
            fieldBytes += strlen(fields[0]) + strlen(fields[1]);
        } else {
            final = fields_of(next);
        }
        ++seen;
        release(next);
    }
    EXPECT_EQ(error_of(parser), "Reached EOF");
    CsvParser_destroy(parser);
    EXPECT_EQ(seen, rows + 1);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(fieldBytes, rows * (first.size() + second.size()));
    EXPECT_EQ(final, (Row{"end", "of", "file"}));
    printf("[ figures ] %llu MiB file: %llu rows read to the end\n", size / kMiB, seen);
}

TEST(HugeInput, RowOfAMillionFieldsInBothModes) {
    if (available_memory() < kGiB) {
        GTEST_SKIP() << "needs 1 GiB of free memory";
    }
    Row expected;
    const std::string text = million_fields(&expected);
    TempFile file(text);
    for (bool fileMode : {false, true}) {
        CsvParser *parser = fileMode ? CsvParser_new(file.path().c_str(), ",", 0)
                                     : CsvParser_new_from_string(text.c_str(), ",", 0);
        Outcome outcome = read_all(parser, CsvParser_getRow);
        ASSERT_EQ(outcome.rows.size(), 2u) << (fileMode ? "file" : "string");
        EXPECT_TRUE(outcome.rows[0] == expected) << (fileMode ? "file" : "string");
        EXPECT_EQ(outcome.rows[1], Row{"last"});
        EXPECT_EQ(outcome.finalError, "Reached EOF");
        CsvParser_destroy(parser);
    }
}

TEST(HugeInput, HundredMegabyteFieldInStringMode) {
    const size_t size = size_t{100} * 1000 * 1000;
    if (available_memory() < 2 * kGiB) {
        GTEST_SKIP() << "needs 2 GiB of free memory";
    }
    std::string big(size, 'x');
    for (size_t i = 0; i < size; i += 4096) {
        big[i] = field_byte(i);
    }
    // Unquoted, then quoted with a doubled quote and a line feed inside.
    const std::string text = big + ",\"" + big + "\"\"\n" + big + "\"\r\n";
    CsvParser *parser = CsvParser_new_from_string(text.c_str(), ",", 0);
    ASSERT_NE(parser, nullptr);
    CsvRow *row = CsvParser_getRow(parser);
    ASSERT_NE(row, nullptr) << error_of(parser);
    ASSERT_EQ(CsvParser_getNumFields(row), 2);
    EXPECT_TRUE(CsvParser_getFields(row)[0] == big);
    EXPECT_TRUE(CsvParser_getFields(row)[1] == big + "\"\n" + big);
    release(row);
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    EXPECT_EQ(error_of(parser), "Reached EOF");
    CsvParser_destroy(parser);
}

// Lowers the open-file limit for one test and puts it back afterwards.
class OpenFileLimit {
  public:
    explicit OpenFileLimit(rlim_t limit) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

  private:
    struct rlimit saved_;
    bool ok_ = false;
};

TEST(HostileInput, TenThousandParsersPastTheOpenFileLimit) {
    TempFile file("a,b\nc\n");
    const std::string &path = file.path();
    OpenFileLimit limit(256);
    ASSERT_TRUE(limit.ok());
    const std::string tooMany =
        "Error opening CSV file for reading: " + path + " : " + errno_text(EMFILE);
    std::vector<CsvParser *> parsers(10000);
    for (CsvParser *&parser : parsers) {
        parser = CsvParser_new(path.c_str(), ",", 1);
    }

    // Each round, every parser still waiting tries to read; those that open
    // read to the end and are destroyed, which frees their files for the rest.
    size_t done = 0, rounds = 0, refused = 0;
    while (done < parsers.size()) {
        ASSERT_LT(++rounds, 200u) << "parsers stopped opening";
        std::vector<size_t> opened;
        for (size_t i = 0; i < parsers.size(); ++i) {
            if (parsers[i] == nullptr) {
                continue;
            }
            CsvRow *row = CsvParser_getRow(parsers[i]);
            if (row == nullptr) {
                ASSERT_EQ(error_of(parsers[i]), tooMany);
                ASSERT_EQ(parsers[i]->inputFile, nullptr);
                ++refused;
                continue;
            }
            EXPECT_EQ(fields_of(row), Row{"c"});
            EXPECT_EQ(fields_of(CsvParser_getHeader(parsers[i])), (Row{"a", "b"}));
            release(row);
            opened.push_back(i);
        }
        ASSERT_FALSE(opened.empty()) << "no parser could open in round " << rounds;
        for (size_t i : opened) {
            EXPECT_EQ(CsvParser_getRow(parsers[i]), nullptr);
            EXPECT_EQ(error_of(parsers[i]), "Reached EOF");
            CsvParser_destroy(parsers[i]);
            parsers[i] = nullptr;
            ++done;
        }
    }
    printf("[ figures ] 10000 parsers, open-file limit 256: %zu rounds, %zu refused opens\n",
           rounds, refused);
    EXPECT_GT(rounds, 1u);
}

// A file larger than one stream buffer, in rows of 16 bytes.
std::string numbered_rows(int count) {
    std::string text;
    char line[32];
    for (int i = 0; i < count; ++i) {
        snprintf(line, sizeof line, "%06d,abcdefgh\n", i);
        text += line;
    }
    return text;
}

TEST(ChangingFile, GrowthBeforeTheEndIsReadGrowthAfterItIsNot) {
    TempFile file("a\nb");
    CsvParser *parser = CsvParser_new(file.path().c_str(), ",", 0);
    CsvRow *row = CsvParser_getRow(parser);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(fields_of(row), Row{"a"});
    release(row);
    // The stream holds "b" and has not met the end: what is appended now is
    // read, and continues the unfinished row.
    {
        std::ofstream out(file.path(), std::ios::app | std::ios::binary);
        out << "c\nd\n";
    }
    Outcome outcome = read_all(parser, CsvParser_getRow);
    EXPECT_EQ(outcome.rows, (Rows{{"bc"}, {"d"}}));
    EXPECT_EQ(outcome.finalError, "Reached EOF");
    // Once the end has been seen it stays: later growth is not read.
    {
        std::ofstream out(file.path(), std::ios::app | std::ios::binary);
        out << "e\n";
    }
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    EXPECT_EQ(error_of(parser), "Reached EOF");
    CsvParser_destroy(parser);
}

TEST(ChangingFile, TruncationEndsTheInputAfterWhatWasBuffered) {
    const std::string text = numbered_rows(20000); // 320,000 bytes
    TempFile file(text);
    CsvParser *parser = CsvParser_new(file.path().c_str(), ",", 0);
    CsvRow *row = CsvParser_getRow(parser);
    ASSERT_NE(row, nullptr);
    release(row);
    ASSERT_EQ(truncate(file.path().c_str(), 0), 0);
    // What the stream had buffered still comes back, as rows of the original
    // text (the last one possibly cut short); then the input has ended.
    Outcome outcome = read_all(parser, CsvParser_getRow);
    EXPECT_EQ(outcome.finalError, "Reached EOF");
    ASSERT_LT(outcome.rows.size(), 19999u);
    std::string readBack = "000000,abcdefgh\n";
    for (const Row &r : outcome.rows) {
        ASSERT_GE(r.size(), 1u);
        for (size_t i = 0; i < r.size(); ++i) {
            readBack += r[i] + (i + 1 < r.size() ? "," : "\n");
        }
    }
    EXPECT_EQ(text.compare(0, readBack.size() - 1, readBack, 0, readBack.size() - 1), 0)
        << "rows that were not in the file";
    printf("[ figures ] truncated file: %zu rows came back from the stream buffer\n",
           outcome.rows.size());
    // The file grows again: the end has been seen, so nothing more is read.
    file.write("new,row\n");
    EXPECT_EQ(CsvParser_getRow(parser), nullptr);
    EXPECT_EQ(error_of(parser), "Reached EOF");
    CsvParser_destroy(parser);
}

// A reader of a pipe gets its bytes in pieces, whenever the writer sends them.
TEST(HostileInput, NamedPipeFedInSmallPiecesGivesTheRowsOfTheText) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += std::to_string(i) + ",\"quoted, " + std::to_string(i) + "\r\nline\"\"\",x" +
                std::string(i % 50, 'p') + "\n";
    }
    CsvParser *fromText = CsvParser_new_from_string(text.c_str(), ",", 0);
    const Outcome expected = read_all(fromText, CsvParser_getRow);
    CsvParser_destroy(fromText);
    ASSERT_EQ(expected.rows.size(), 3000u);

    TempFile dir("");
    const std::string fifo = dir.dir() + "/pipe.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        for (size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece % 7 + 1) {
            size_t n = std::min(piece, text.size() - at);
            if (write(fd, text.data() + at, n) != static_cast<ssize_t>(n)) {
                break;
            }
            if (at % 97 == 0) {
                usleep(100);
            }
        }
        close(fd);
    });
    CsvParser *parser = CsvParser_new(fifo.c_str(), ",", 0);
    const Outcome got = read_all(parser, CsvParser_getRow);
    CsvParser_destroy(parser);
    writer.join();
    EXPECT_EQ(got.rows, expected.rows);
    EXPECT_EQ(got.finalError, "Reached EOF");
}

// Lowers the address-space limit for one test and puts it back afterwards.
class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(rlim_t limit) {
        getrlimit(RLIMIT_AS, &saved_);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ok_ = setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    bool ok() const { return ok_; }

  private:
    struct rlimit saved_;
    bool ok_ = false;
};

// Bytes of address space the process has mapped now.
unsigned long long mapped_now() {
    return proc_bytes("/proc/self/status", "VmSize:");
}

// /dev/zero is one endless field of NUL bytes: the reader stores it until
// memory runs out, then says so, and the process carries on.
TEST(HostileInput, EndlessNulBytesRunOutOfMemoryCleanly) {
    const unsigned long long mapped = mapped_now();
    ASSERT_GT(mapped, 0u);
    CsvParser *parser = CsvParser_new("/dev/zero", ",", 0);
    {
        AddressSpaceLimit limit(mapped + 512 * kMiB);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(CsvParser_getRow(parser), nullptr);
        EXPECT_EQ(error_of(parser), "Out of memory");
    }
    CsvParser_destroy(parser);
    EXPECT_LT(mapped_now(), mapped + 64 * kMiB) << "the scratch buffer was kept";
}

} // namespace
