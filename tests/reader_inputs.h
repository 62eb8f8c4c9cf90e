// Inputs for the differential tests of the row reader: random texts whose runs
// of ordinary bytes cross 16-, 32- and 64-byte boundaries (streams: the
// harness, differential.h).
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace csvtest {

// Calls `check(input, n)` with every input of up to `max_length` bytes over
// `alphabet`, n counting the inputs of each length from 0; stops as soon as
// `check` returns false.
template <class Check>
void for_each_short_input(const std::string &alphabet, size_t max_length, Check check) {
    std::string input;
    for (size_t length = 0; length <= max_length; ++length) {
        size_t total = 1;
        for (size_t i = 0; i < length; ++i) {
            total *= alphabet.size();
        }
        for (size_t n = 0; n < total; ++n) {
            input.clear();
            for (size_t i = 0, k = n; i < length; ++i, k /= alphabet.size()) {
                input += alphabet[k % alphabet.size()];
            }
            if (!check(input, n)) {
                return;
            }
        }
    }
}

// Random inputs whose runs of ordinary bytes cross 16-, 32- and 64-byte
// boundaries, with high bytes, NUL bytes and other delimiters.
inline std::string random_input(std::mt19937 &random, const std::string &specials, size_t length) {
    std::string input;
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> runLength(0, 80);
    std::uniform_int_distribution<int> byte(0, 255);
    while (input.size() < length) {
        if (percent(random) < 40) {
            int n = runLength(random);
            for (int i = 0; i < n; ++i) {
                char c = static_cast<char>(byte(random));
                input += specials.find(c) == std::string::npos && c != 0 ? c : 'x';
            }
        } else {
            input += specials[static_cast<size_t>(percent(random)) % specials.size()];
        }
    }
    return input;
}

// A delimiter and the special bytes random_input strews among the runs.
struct RandomFlavour {
    const char *delimiter;
    std::string specials;
};

inline const std::vector<RandomFlavour> &random_flavours() {
    static const std::vector<RandomFlavour> flavours = {
        {",", std::string(",\"\r\n", 4)},           {",", std::string(",\"\"\"\r\n\n", 7)},
        {";", std::string(";,\"\r\n", 5)},          {"\t", std::string("\t\"\r\n\0", 5)},
        {"\xFE", std::string("\xFE\"\n\xFF\0", 5)},
    };
    return flavours;
}

} // namespace csvtest
