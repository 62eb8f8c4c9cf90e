// Helpers shared by the test suites: temporary files and reading whole inputs.
#pragma once

#include "CSV.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace csvtest {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// A file in a fresh temporary directory, removed with it at the end of scope.
class TempFile {
  public:
    explicit TempFile(const std::string &contents = "", const char *name = "input.csv");
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const std::string &path() const { return path_; }
    const std::string &dir() const { return dir_; }
    void write(const std::string &contents) const;
    std::string read() const;

  private:
    std::string dir_;
    std::string path_;
};

// The fields of a row as strings; the row stays the caller's.
Row fields_of(const CsvRow *row);

// Releases a row as a host must: fields and record, then the array.
void release(CsvRow *row);

// What reading a parser to its end gave: the rows, and the error text of the
// null that ended it.
struct Outcome {
    Rows rows;
    std::string finalError;
};

using RowFunction = CsvRow *(*)(CsvParser *);

// Reads rows with `read` until it returns null (at most `limit` rows).
Outcome read_all(CsvParser *parser, RowFunction read, size_t limit = 100000);

std::string error_of(const CsvParser *parser);

std::string errno_text(int error);

// A figure in kB from a /proc file such as /proc/meminfo ("MemAvailable:"),
// in bytes; 0 when it is not there.
unsigned long long proc_bytes(const char *file, const char *key);

// Bytes of memory the system says are available.
inline unsigned long long available_memory() {
    return proc_bytes("/proc/meminfo", "MemAvailable:");
}

} // namespace csvtest
