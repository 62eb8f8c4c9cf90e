// Shared by the tests of the convenience entry points and the demo: the
// demonstration sample, its expected results, real files in a private
// temporary directory, and the status-message buffer.
#pragma once

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

// Quoted fields holding CR, LF and CR LF: "12\r\n\r3","456\n",787,"99\r99".
inline const std::string kSample = "\"12\r\n\r3\",\"456\n\",787,\"99\r99\"";

// Its first row, one line per field, line feeds written as \\n\\ .
inline const std::string kSampleLines = "12\\\\n\\\\3\n"
                                        "456\\\\n\\\\\n"
                                        "787\n"
                                        "9999\n";

inline std::optional<std::string> readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A fresh directory per test (csvtest::TempDir), removed afterwards.
class TempDirTest : public ::testing::Test {
  protected:
    std::string path(const std::string &name) const { return temp_.file(name); }

    csvtest::TempDir temp_;
    const std::filesystem::path dir_ = temp_.path();
};

// The status-message buffer of parseCSVToFile and parseCSVFileToFile: the 27
// bytes a host must provide, inside guard bytes that no call may touch.
class StatusBuffer {
  public:
    StatusBuffer() { bytes_.fill('#'); }
    char *get() { return bytes_.data() + kGuard; }
    std::string text() const { return std::string(bytes_.data() + kGuard); }
    bool guardsIntact() const {
        for (size_t i = 0; i < bytes_.size(); ++i) {
            bool guard = i < kGuard || i >= kGuard + kSize;
            if (guard && bytes_[i] != '#') {
                return false;
            }
        }
        return true;
    }

  private:
    static constexpr size_t kGuard = 8;
    static constexpr size_t kSize = 27;
    std::array<char, kGuard + kSize + kGuard> bytes_;
};
