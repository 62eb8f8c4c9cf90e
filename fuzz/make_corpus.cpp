// Writes the seed corpus of every fuzz target from the reader case table and
// the replacement and entry-point examples. Run by `fuzz/run.sh corpus`; the
// files it writes are committed.
#include "reader_cases.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

std::string root;
bool failed = false; // a seed could not be written: the exit status says so

void write_seed(const std::string &target, const std::string &name, const std::string &bytes) {
    std::string dir = root + "/" + target;
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr) {
        perror(path.c_str());
        failed = true;
        return;
    }
    bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (fclose(out) != 0 || !written) {
        perror(path.c_str());
        failed = true;
    }
}

// Reader inputs: the delimiter byte, the option byte, then the CSV bytes.
std::string reader_seed(const csvtest::ReaderCase &c, unsigned char options) {
    std::string bytes(1, c.delimiter.empty() ? '\0' : c.delimiter[0]);
    bytes += static_cast<char>(options);
    return bytes + c.input;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS-DIRECTORY\n", argv[0]);
        return 2;
    }
    root = argv[1];
    mkdir(root.c_str(), 0755);
    using namespace std::string_literals;
    for (const csvtest::ReaderCase &c : csvtest::reader_cases()) {
        std::string name = c.name;
        write_seed("string_reader", name, reader_seed(c, 0x00));
        write_seed("string_reader", name + "_header", reader_seed(c, 0x09));
        write_seed("file_reader", name, reader_seed(c, 0x00));
        write_seed("file_reader", name + "_one_byte_buffer", reader_seed(c, 0x14));
        write_seed("file_reader", name + "_real_file_header", reader_seed(c, 0xF1));
        std::string entry(1, c.delimiter.empty() ? '\0' : c.delimiter[0]);
        entry += "\x02\x00"s; // column 2, an output file that opens
        write_seed("entry_points", name, entry + c.input);
    }
    // NUL bytes: file mode cuts the field there, string mode ends the text.
    write_seed("file_reader", "nul_in_field",
               ",\x00"
               "ab\0cd,ef\n\0,x"s);
    write_seed("entry_points", "nul_in_field",
               ",\x03\x00"
               "ab\0cd,ef\n\0,x"s);
    write_seed("entry_points", "empty_output_name",
               ",\x01\x01"
               "a,b"s);
    write_seed("entry_points", "missing_output_directory",
               ",\x01\x02"
               "a,b"s);
    write_seed("entry_points", "missing_input",
               ",\x01\x03"
               "a,b"s);
    write_seed("entry_points", "column_zero",
               ",\x00\x00"
               "a,b"s);
    // Options: a delimiter byte of 0x80 or more carries them in its low bits
    // (1 byte-order mark, 2 strict quotes, 4 strict field count); the texts
    // use that byte as their delimiter.
    const struct {
        const char *name;
        unsigned char delimiter;
        std::string text;
    } optionSeeds[] = {
        {"options_all", 0xFF,
         "\xEF\xBB\xBFh\xFFi\r\n\"a\nb\"\xFF"
         "c\nd\n\"e"s},
        {"options_mark", 0xF9,
         "\xEF\xBB\xBF\"a\"\xF9"
         "b\n\xEF\xBB"s},
        {"options_broken_mark", 0xF9, "\xEF\xBBx\n"s},
        {"options_quotes", 0xFA, "a\xFA\"b\n\"\"c"s},
        {"options_field_count", 0xFC,
         "a\xFC"
         "b\nc\n\nd\xFC"
         "e\xFC"
         "f\ng\xFCh"s},
    };
    for (const auto &seed : optionSeeds) {
        const std::string bytes = std::string(1, static_cast<char>(seed.delimiter)) + "\x00"s;
        write_seed("string_reader", seed.name, bytes + seed.text);
        write_seed("string_reader", seed.name + "_header"s,
                   std::string(1, static_cast<char>(seed.delimiter)) + "\x09"s + seed.text);
        write_seed("file_reader", seed.name, bytes + seed.text);
        write_seed("file_reader", seed.name + "_one_byte_buffer"s,
                   std::string(1, static_cast<char>(seed.delimiter)) + "\x14"s + seed.text);
    }
    // replace: text, pattern and replacement separated by NUL bytes.
    write_seed("replace", "line_feeds", "a\nb\n\0\n\0\\\\n\\\\"s);
    write_seed("replace", "longer", "abc\0b\0XYZ"s);
    write_seed("replace", "overlapping", "aaa\0aa\0b"s);
    write_seed("replace", "same_length", "ab\0b\0c"s);
    write_seed("replace", "no_match", "abc\0x\0y"s);
    write_seed("replace", "empty_text", "\0a\0b"s);
    write_seed("replace", "empty_pattern", "abc\0\0x"s);
    return failed ? 1 : 0;
}
