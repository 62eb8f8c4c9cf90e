// Helpers shared by the test suites (and the fuzz targets): temporary
// directories and files, releasing rows, reading whole inputs.
#pragma once

#include "CSV.h"
#include "temp_dir.h"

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

    const std::string &path() const { return path_; }
    std::string dir() const { return dir_.path().string(); }
    void write(const std::string &contents) const;
    std::string read() const;

  private:
    TempDir dir_;
    std::string path_;
};

// The fields of a row as strings; the row stays the caller's.
Row fields_of(const CsvRow *row);

// Releases a row as a host must: fields and record, then the array. Every
// test and fuzz target releases rows through this. NULL is ignored.
inline void release(CsvRow *row) {
    char **fields = CsvParser_getFields(row);
    CsvParser_destroy_row(row);
    free(fields);
}

// What reading a parser to its end gave: the rows, and the error text of the
// null that ended it.
struct Outcome {
    Rows rows;
    std::string finalError;
};

using RowFunction = CsvRow *(*)(CsvParser *);

// Reads rows with `read` until it returns null (at most `limit` rows).
Outcome read_all(CsvParser *parser, RowFunction read, size_t limit = 100000);

// The parser's error text, or "(null)".
inline std::string error_of(const CsvParser *parser) {
    const char *text = CsvParser_getErrorMessage(parser);
    return text != nullptr ? text : "(null)";
}

std::string errno_text(int error);

// A figure in kB from a /proc file such as /proc/meminfo ("MemAvailable:"),
// in bytes; 0 when it is not there.
unsigned long long proc_bytes(const char *file, const char *key);

// Bytes of memory the system says are available.
inline unsigned long long available_memory() {
    return proc_bytes("/proc/meminfo", "MemAvailable:");
}

} // namespace csvtest
