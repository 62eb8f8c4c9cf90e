// A fresh private directory for a test's files, shared by every suite (and
// without the library's header, so that the demo's tests can use it too).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace csvtest {

// A fresh private directory (mkdtemp in the system's temporary directory,
// $TMPDIR if set), removed with everything in it at the end of scope.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "csvtest-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        path_ = pattern;
    }
    ~TempDir() {
        // A test may have taken the directory's permissions away.
        std::error_code error;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(path_, error);
        if (error) {
            fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), error.message().c_str());
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // The path of `name` inside the directory.
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

} // namespace csvtest
