// replace against a naive implementation: leftmost match first, moving past
// each match, an empty pattern matching nothing.
#include "fuzz_support.h"

#include <cstring>

using namespace fuzz;

namespace {

std::string naive_replace(const std::string &text, const std::string &pattern,
                          const std::string &replacement) {
    if (pattern.empty()) {
        return text;
    }
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, pattern.size(), pattern) == 0) {
            out += replacement;
            i += pattern.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace

// The input is text, pattern and replacement separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string parts[3];
    size_t part = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && part < 2) {
            ++part;
        } else if (data[i] != 0) {
            parts[part] += static_cast<char>(data[i]);
        }
    }
    char *result = replace(parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
    CHECK(result != nullptr, "replace returned null");
    std::string expected = naive_replace(parts[0], parts[1], parts[2]);
    CHECK(result == expected, "replace",
          "got <" + std::string(result) + "> want <" + expected + ">");
    free(result);
    return 0;
}
