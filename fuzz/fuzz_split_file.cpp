// The split in file mode against one parser over the same file: the input's
// bytes, NULs included, are a real temporary file, split at the part count
// (1 to 64) the input chooses and read through the parts' parsers in order,
// which must give every read of the whole parser (rows or error texts,
// positions, open quotes), with the header and options the input chooses,
// through the view or the owned rows.
#include "fuzz_support.h"
#include "split_comparison.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace fuzz;

namespace {

// One file for the whole run, rewritten for each input, removed at exit.
std::string *file_path = nullptr;

void remove_file() {
    unlink(file_path->c_str());
}

const std::string &temporary_file() {
    if (file_path == nullptr) {
        const char *dir = getenv("TMPDIR");
        std::string pattern =
            std::string(dir != nullptr && *dir ? dir : "/tmp") + "/csv-fuzz-split-XXXXXX";
        const int descriptor = mkstemp(pattern.data());
        CHECK(descriptor >= 0, "mkstemp failed in", pattern);
        close(descriptor);
        file_path = new std::string(pattern);
        atexit(remove_file);
    }
    return *file_path;
}

void write_file(const std::string &path, const std::string &bytes) {
    FILE *file = fopen(path.c_str(), "wb");
    CHECK(file != nullptr, "cannot write", path);
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    CHECK(fclose(file) == 0 && written, "cannot write", path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ReaderInput in = split_reader_input(data, size);
    const std::string &path = temporary_file();
    write_file(path, in.text);
    const csvtest::split::Source source{true, &in.text, &path};
    // The bits the string reader's layout gives the buffer, the header call
    // and the default delimiter choose the part count here.
    const int parts = 1 + static_cast<int>(in.bufferChoice) * 4 + (in.headerFirst ? 2 : 0) +
                      (in.defaultDelimiter ? 1 : 0);
    const std::string difference = csvtest::split::compare_split(
        source, in.hasHeader ? 1 : 0, in.options, parts, 1 + parts % 3, in.rawRows);
    CHECK(difference.empty(), "split of a file:", difference);
    return 0;
}
