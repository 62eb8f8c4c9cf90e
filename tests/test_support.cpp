#include "test_support.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace csvtest {

TempFile::TempFile(const std::string &contents, const char *name) {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/csvtest-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        abort();
    dir_ = buffer.data();
    path_ = dir_ + "/" + name;
    write(contents);
}

TempFile::~TempFile() {
    std::string command = "rm -rf '" + dir_ + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir_.c_str());
}

void TempFile::write(const std::string &contents) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string TempFile::read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Row fields_of(const CsvRow *row) {
    Row fields;
    char **array = CsvParser_getFields(row);
    for (int i = 0; i < CsvParser_getNumFields(row); ++i)
        fields.emplace_back(array[i]);
    return fields;
}

void release(CsvRow *row) {
    char **fields = CsvParser_getFields(row);
    CsvParser_destroy_row(row);
    free(fields);
}

Outcome read_all(CsvParser *parser, RowFunction read, size_t limit) {
    Outcome outcome;
    for (size_t i = 0; i < limit; ++i) {
        CsvRow *row = read(parser);
        if (row == nullptr)
            break;
        outcome.rows.push_back(fields_of(row));
        release(row);
    }
    outcome.finalError = error_of(parser);
    return outcome;
}

std::string error_of(const CsvParser *parser) {
    const char *text = CsvParser_getErrorMessage(parser);
    return text != nullptr ? text : "(null)";
}

std::string errno_text(int error) {
    return strerror(error);
}

unsigned long long proc_bytes(const char *file, const char *key) {
    std::ifstream in(file);
    std::string word;
    unsigned long long kib = 0;
    while (in >> word) {
        if (word == key && in >> kib)
            return kib * 1024;
        in.ignore(256, '\n');
    }
    return 0;
}

} // namespace csvtest
