/*
 * Copies parser rows into strings that outlive them, and reads or writes whole files and single
 * /proc figures for the tests.
 */
#include "test_support.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace csvtest {

// dir_ is declared before path_, so it is already constructed when the path is built from it.
TempFile::TempFile(const std::string &contents, const char *name) : path_(dir_.file(name)) {
    write(contents);
}

void TempFile::write(const std::string &contents) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string TempFile::read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    // An empty file sets the fail bit on text, but str() still returns an empty string.
    text << in.rdbuf();
    return text.str();
}

Row fields_of(const CsvRow *row) {
    Row fields;
    char **array = CsvParser_getFields(row);
    for (int i = 0; i < CsvParser_getNumFields(row); ++i) {
        fields.emplace_back(array[i]);
    }
    return fields;
}

Outcome read_all(CsvParser *parser, RowFunction read, size_t limit) {
    Outcome outcome;
    for (size_t i = 0; i < limit; ++i) {
        CsvRow *row = read(parser);
        if (row == nullptr) {
            break;
        }
        outcome.rows.push_back(fields_of(row));
        release(row);
    }
    // After a stop at the limit, this is the parser's text at that point, with no null row seen.
    outcome.finalError = error_of(parser);
    return outcome;
}

std::string errno_text(int error) {
    return strerror(error);
}

unsigned long long proc_bytes(const char *file, const char *key) {
    std::ifstream in(file);
    std::string word;
    unsigned long long kib = 0;
    while (in >> word) {
        // Words split at white space, so the key must include its colon; a figure of 2 returns
        // 2048. A match with no number after it fails the stream, which ends the loop and returns
        // 0.
        if (word == key && in >> kib) {
            return kib * 1024;
        }
        in.ignore(256, '\n');
    }
    return 0;
}

} // namespace csvtest
