// Runs the demonstration driver as a program and compares its standard output
// and its output file with the expected bytes.
#include "convenience_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

const fs::path kOutputFile = "/tmp/csvParsedOut.txt";

const std::string kPrinted = "input: " + kSample +
                             "\nFIELD COUNT 4:"
                             "\n1:12\\\\n\\\\3"
                             "\n2:456\\\\n\\\\"
                             "\n3:787"
                             "\n4:9999";

struct DemoRun {
    std::string out;
    int exitCode;
};

DemoRun runDemo() {
    DemoRun run{"", -1};
    // The driver runs as a program, through the shell: a fixed command.
    FILE *pipe = popen(CSV_DEMO_PATH, "r"); // NOLINT(cert-env33-c)
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << CSV_DEMO_PATH;
        return run;
    }
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        run.out.append(chunk, n);
    }
    int status = pclose(pipe);
    if (WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

// Both tests own /tmp/csvParsedOut.txt; ctest runs them one at a time.
class Demo : public ::testing::Test {
  protected:
    void SetUp() override { fs::remove_all(kOutputFile); }
    void TearDown() override { fs::remove_all(kOutputFile); }
};

TEST_F(Demo, PrintsFieldsAndWritesFile) {
    writeFile(kOutputFile, "stale contents that the run replaces\n");
    DemoRun run = runDemo();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kPrinted);
    EXPECT_EQ(readFile(kOutputFile), kSampleLines);
}

// A directory in the way of the output file: the run reports it and still
// succeeds.
TEST_F(Demo, ReportsOutputFileThatCannotBeCreated) {
    ASSERT_TRUE(fs::create_directory(kOutputFile));
    DemoRun run = runDemo();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kPrinted + "\nError:1");
    EXPECT_TRUE(fs::is_directory(kOutputFile));
}

} // namespace
