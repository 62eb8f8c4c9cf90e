// parseCSVToFile and parseCSVFileToFile on real files: statuses, status texts,
// the output bytes, and an input or output that must be left alone.
#include "CSV.h"
#include "convenience_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// `rows` rows of a plain field and a quoted field holding a line feed, and
// the lines they convert to.
std::string many_rows(int rows) {
    std::string csv;
    for (int i = 0; i < rows; ++i) {
        // Appended piece by piece: gcc 12 at -O3 warns (-Wrestrict) on
        // "literal" + std::string.
        csv += 'r';
        csv += std::to_string(i);
        csv += ",\"x\ny\"\n";
    }
    return csv;
}

std::string many_rows_lines(int rows) {
    std::string lines;
    for (int i = 0; i < rows; ++i) {
        lines += 'r';
        lines += std::to_string(i);
        lines += "\nx\\\\n\\\\y\n$%&*!\n";
    }
    return lines;
}

// ---------------------------------------------------------------- parseCSVToFile

struct TextCase {
    const char *name;
    std::string text;
    const char *delimiter;
    int status;
    const char *message;
    std::string file;
};

void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.name;
}

class TextToFile : public TempDirTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextToFile, WritesFirstRowOneFieldPerLine) {
    const TextCase &c = GetParam();
    const std::string out = path("out.txt");
    writeFile(out, "previous contents, to be replaced\n");
    StatusBuffer status;

    EXPECT_EQ(parseCSVToFile(out.c_str(), c.text.c_str(), c.delimiter, status.get()), c.status);
    EXPECT_EQ(status.text(), c.message);
    EXPECT_TRUE(status.guardsIntact());
    EXPECT_EQ(readFile(out), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextToFile,
    ::testing::Values(TextCase{"DemoSample", kSample, ",", 0, "Success!", kSampleLines},
                      TextCase{"OnlyTheFirstRow", "a,b\nc,d\n", ",", 0, "Success!", "a\nb\n"},
                      TextCase{"EmptyFieldsGiveEmptyLines", ",,\n", ",", 0, "Success!", "\n\n\n"},
                      TextCase{"EmptyDelimiterMeansComma", "a,b;c", "", 0, "Success!", "a\nb;c\n"},
                      TextCase{"TabDelimiter", "a\tb", "\t", 0, "Success!", "a\nb\n"},
                      TextCase{"BackslashesNotEscaped", "a\\n,\\", ",", 0, "Success!",
                               "a\\n\n\\\n"},
                      TextCase{"EmptyTextEmptyFile", "", ",", 0, "Success!", ""},
                      TextCase{"LoneQuoteIsParseError", "\"", ",", 3, "Parse Error", ""},
                      TextCase{"CarriageReturnIsParseError", "\r", ",", 3, "Parse Error", ""},
                      TextCase{"RejectedDelimiterIsParseError", "a,b", "\"", 3, "Parse Error", ""},
                      TextCase{"RowLargerThanStreamBuffer", std::string(10000, 'q') + ",\"a\nb\"",
                               ",", 0, "Success!", std::string(10000, 'q') + "\na\\\\n\\\\b\n"}),
    [](const auto &info) { return std::string(info.param.name); });

using TextToFileErrors = TempDirTest;

TEST_F(TextToFileErrors, BlankOrUnopenableOutput) {
    StatusBuffer status;
    EXPECT_EQ(parseCSVToFile("", "a,b", ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Blank File Name");

    const std::string missing = path("no-such-dir/out.txt");
    EXPECT_EQ(parseCSVToFile(missing.c_str(), "a,b", ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Failed to open Output File");
    EXPECT_TRUE(status.guardsIntact());
    EXPECT_TRUE(fs::is_empty(dir_));
}

// A full disk: the failure shows at the final flush for a short row and at a
// write for a row larger than the stream's buffer.
TEST_F(TextToFileErrors, FullDiskIsAWriteError) {
    for (const std::string &text : {kSample, std::string(100000, 'w') + ",x"}) {
        StatusBuffer status;
        EXPECT_EQ(parseCSVToFile("/dev/full", text.c_str(), ",", status.get()), 1);
        EXPECT_EQ(status.text(), "Error writing Output File");
        EXPECT_TRUE(status.guardsIntact());
    }
}

TEST_F(TextToFileErrors, NullArgumentsGiveStatusOne) {
    const std::string out = path("out.txt");
    StatusBuffer status;
    EXPECT_EQ(parseCSVToFile(nullptr, "a", ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Null Argument");
    EXPECT_EQ(parseCSVToFile(out.c_str(), nullptr, ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Null Argument");
    EXPECT_EQ(parseCSVToFile(out.c_str(), "a", nullptr, status.get()), 1);
    EXPECT_EQ(status.text(), "Null Argument");
    EXPECT_EQ(parseCSVToFile(out.c_str(), "a", ",", nullptr), 1);
    EXPECT_TRUE(fs::is_empty(dir_)) << "nothing is created when an argument is null";
}

// ------------------------------------------------------------ parseCSVFileToFile

struct FileCase {
    const char *name;
    std::string input;
    const char *delimiter;
    std::string file;
};

void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.name;
}

class FileToFile : public TempDirTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileToFile, WritesEveryRowAndSeparator) {
    const FileCase &c = GetParam();
    const std::string in = path("in.csv");
    const std::string out = path("out.txt");
    writeFile(in, c.input);
    writeFile(out, "previous contents, to be replaced\n");
    StatusBuffer status;

    EXPECT_EQ(parseCSVFileToFile(out.c_str(), in.c_str(), c.delimiter, status.get()), 0);
    EXPECT_EQ(status.text(), "Success!");
    EXPECT_TRUE(status.guardsIntact());
    EXPECT_EQ(readFile(out), c.file);
    EXPECT_EQ(readFile(in), c.input) << "the input is never changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileToFile,
    ::testing::Values(FileCase{"QuotedLineFeed", "a,b\n\"c\nd\",e\n", ",",
                               "a\nb\n$%&*!\nc\\\\n\\\\d\ne\n$%&*!\n"},
                      FileCase{"DemoSample", kSample, ",", kSampleLines + "$%&*!\n"},
                      FileCase{"CrLfRowsNoFinalLineFeed", "a,b\r\nc,d\r\ne", ",",
                               "a\nb\n$%&*!\nc\nd\n$%&*!\ne\n$%&*!\n"},
                      FileCase{"EmptyRowsAreOneEmptyField", "\n\n", ",", "\n$%&*!\n\n$%&*!\n"},
                      FileCase{"EmptyInputWritesNothing", "", ",", ""},
                      FileCase{"EmptyDelimiterMeansComma", "a,b;c\n", "", "a\nb;c\n$%&*!\n"},
                      FileCase{"SemicolonDelimiter", "a;b,c\n", ";", "a\nb,c\n$%&*!\n"},
                      FileCase{"ManyRows", many_rows(5000), ",", many_rows_lines(5000)}),
    [](const auto &info) { return std::string(info.param.name); });

// Each failure must leave an existing output file as it was, or not create
// one, unless the failure comes after rows were written.
class FileToFileErrors : public TempDirTest {
  protected:
    static constexpr const char *kKept = "output that must survive\n";

    void SetUp() override {
        TempDirTest::SetUp();
        in_ = path("in.csv");
        out_ = path("out.txt");
        writeFile(in_, "a,b\nc,d\n");
    }

    // Runs the conversion twice: into an existing output file, which must
    // keep its bytes, and into a path that must not be created.
    void expectOutputUntouched(const std::string &input, const char *delimiter, int code,
                               const char *message) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(existing ? "existing output" : "absent output");
            std::error_code ignored;
            fs::remove(out_, ignored);
            if (existing) {
                writeFile(out_, kKept);
            }
            StatusBuffer status;
            EXPECT_EQ(parseCSVFileToFile(out_.c_str(), input.c_str(), delimiter, status.get()),
                      code);
            EXPECT_EQ(status.text(), message);
            EXPECT_TRUE(status.guardsIntact());
            if (existing) {
                EXPECT_EQ(readFile(out_), kKept);
            } else {
                EXPECT_FALSE(fs::exists(out_));
            }
        }
    }

    std::string in_;
    std::string out_;
};

TEST_F(FileToFileErrors, BlankNames) {
    StatusBuffer status;
    EXPECT_EQ(parseCSVFileToFile("", in_.c_str(), ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Blank Output File Name");
    EXPECT_EQ(parseCSVFileToFile("", "", ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Blank Output File Name");
    expectOutputUntouched("", ",", 1, "Blank Input File Name");
}

TEST_F(FileToFileErrors, InputThatCannotBeOpened) {
    fs::create_directory(path("subdir"));
    for (const std::string &input : {path("missing.csv"), path("subdir"), in_ + "/below-a-file"}) {
        SCOPED_TRACE(input);
        expectOutputUntouched(input, ",", 1, "Failed to open Input File");
    }
}

TEST_F(FileToFileErrors, RejectedDelimiter) {
    for (const char *delimiter : {"\"", "\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(delimiter));
        expectOutputUntouched(in_, delimiter, 3, "Parse Error");
    }
}

// Reads of /proc/self/mem fail (EIO) after the open succeeds.
TEST_F(FileToFileErrors, ReadErrorIsReported) {
    expectOutputUntouched("/proc/self/mem", ",", 3, "Failed to read Input File");
}

TEST_F(FileToFileErrors, InputIsOutput) {
    const std::string original = "a,b\n\"c\nd\",e\n";
    writeFile(in_, original);
    fs::create_symlink(in_, path("symlink.csv"));
    fs::create_hard_link(in_, path("hardlink.csv"));
    fs::create_symlink(path("symlink.csv"), path("symlink-to-symlink.csv"));
    const std::string relative = dir_.string() + "/./in.csv";
    const std::pair<std::string, std::string> pairs[] = {
        {in_, in_},
        {path("symlink.csv"), in_},
        {in_, path("symlink.csv")},
        {path("hardlink.csv"), in_},
        {path("symlink-to-symlink.csv"), path("hardlink.csv")},
        {relative, in_},
    };
    for (const auto &[output, input] : pairs) {
        SCOPED_TRACE(output + " <- " + input);
        StatusBuffer status;
        EXPECT_EQ(parseCSVFileToFile(output.c_str(), input.c_str(), ",", status.get()), 1);
        EXPECT_EQ(status.text(), "Input File is Output File");
        EXPECT_TRUE(status.guardsIntact());
        EXPECT_EQ(readFile(in_), original);
    }
}

TEST_F(FileToFileErrors, UnopenableOutput) {
    const std::string missing = path("no-such-dir/out.txt");
    StatusBuffer status;
    EXPECT_EQ(parseCSVFileToFile(missing.c_str(), in_.c_str(), ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Failed to open Output File");
    EXPECT_EQ(parseCSVFileToFile(dir_.c_str(), in_.c_str(), ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Failed to open Output File");
}

// A full disk: the failure shows at the final flush for a short input and at
// a write for an input larger than the stream's buffer.
TEST_F(FileToFileErrors, FullDiskIsAWriteError) {
    for (const std::string &input : {std::string("a,b\n"), many_rows(20000)}) {
        writeFile(in_, input);
        StatusBuffer status;
        EXPECT_EQ(parseCSVFileToFile("/dev/full", in_.c_str(), ",", status.get()), 1);
        EXPECT_EQ(status.text(), "Error writing Output File");
        EXPECT_TRUE(status.guardsIntact());
    }
}

TEST_F(FileToFileErrors, NullArgumentsGiveStatusOne) {
    StatusBuffer status;
    EXPECT_EQ(parseCSVFileToFile(nullptr, in_.c_str(), ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Null Argument");
    EXPECT_EQ(parseCSVFileToFile(out_.c_str(), nullptr, ",", status.get()), 1);
    EXPECT_EQ(status.text(), "Null Argument");
    EXPECT_EQ(parseCSVFileToFile(out_.c_str(), in_.c_str(), nullptr, status.get()), 1);
    EXPECT_EQ(status.text(), "Null Argument");
    EXPECT_EQ(parseCSVFileToFile(out_.c_str(), in_.c_str(), ",", nullptr), 1);
    EXPECT_FALSE(fs::exists(out_));
}

// An input its reader may not open: the reader is this process, or, when it
// runs as root (who may read anything), a child that has become "nobody".
TEST_F(FileToFileErrors, InputWithoutReadPermission) {
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(in_, fs::perms::none);
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing output" : "absent output");
        std::error_code ignored;
        fs::remove(out_, ignored);
        if (existing) {
            writeFile(out_, kKept);
            fs::permissions(out_, fs::perms::all);
        }
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            close(pipeEnds[0]);
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                _exit(100);
            }
            StatusBuffer status;
            int code = parseCSVFileToFile(out_.c_str(), in_.c_str(), ",", status.get());
            const std::string message = status.guardsIntact() ? status.text() : "guards touched";
            ssize_t written = write(pipeEnds[1], message.data(), message.size());
            _exit(written < 0 ? 101 : code);
        }
        close(pipeEnds[1]);
        std::string message;
        char chunk[64];
        for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) {
            message.append(chunk, static_cast<size_t>(n));
        }
        close(pipeEnds[0]);
        int wait = 0;
        ASSERT_EQ(waitpid(child, &wait, 0), child);
        ASSERT_TRUE(WIFEXITED(wait));
        EXPECT_EQ(WEXITSTATUS(wait), 1);
        EXPECT_EQ(message, "Failed to open Input File");
        if (existing) {
            EXPECT_EQ(readFile(out_), kKept);
        } else {
            EXPECT_FALSE(fs::exists(out_));
        }
    }
}

// ------------------------------------------------------- lines from the row view

// A field as a CSV writer puts it: quoted, quotes doubled, when it holds the
// delimiter, a quote or a line feed.
std::string csv_field(const std::string &field) {
    if (field.find_first_of(",\"\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (char c : field) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

std::string escaped_line(const std::string &field) {
    std::string line;
    for (char c : field) {
        line += c == '\n' ? std::string("\\\\n\\\\") : std::string(1, c);
    }
    return line + "\n";
}

using LinesFromTheRowView = TempDirTest;

// Rows and the lines they convert to, built side by side.
struct Conversion {
    std::string csv;
    std::string lines;

    void add_row(const std::vector<std::string> &fields) {
        for (size_t i = 0; i < fields.size(); ++i) {
            csv += (i == 0 ? "" : ",") + csv_field(fields[i]);
            lines += escaped_line(fields[i]);
        }
        csv += "\n";
        lines += "$%&*!\n";
    }
};

// Fields of every length up to past two words and then some, each plain and
// with a line feed at its start, middle and end, among plain neighbours; a
// row of empty fields; fields and a row longer than the output's buffer; all
// of it again and again, so that rows meet the buffer's end at many offsets.
TEST_F(LinesFromTheRowView, EveryFieldLengthAndLineFeedPlaceAcrossTheOutputBuffer) {
    Conversion conversion;
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 80; ++n) {
        lengths.push_back(n);
    }
    for (size_t n : {255, 256, 257, 300, 1000}) {
        lengths.push_back(n);
    }
    for (int pass = 0; pass < 16; ++pass) {
        conversion.add_row({std::string(static_cast<size_t>(pass) * 7, 'o')});
        for (size_t n : lengths) {
            std::string field;
            for (size_t i = 0; i < n; ++i) {
                field += static_cast<char>('a' + (i + static_cast<size_t>(pass)) % 26);
            }
            conversion.add_row({"k", field, "\"" + field});
            for (size_t at : {size_t{0}, n / 2, n - 1}) {
                if (n > 0) {
                    std::string broken = field;
                    broken[at] = '\n';
                    conversion.add_row({field, broken, "z"});
                }
            }
        }
        conversion.add_row({"", "", "", "", "", "", "", "", "", ""});
    }
    const std::string huge(size_t{300} * 1024, 'h');
    conversion.add_row({"before", huge, "after"});
    conversion.add_row({huge + "\n" + huge, "x"});
    std::vector<std::string> wide(5000, std::string(70, 'w'));
    conversion.add_row(wide);

    const std::string in = path("in.csv");
    const std::string out = path("out.txt");
    writeFile(in, conversion.csv);
    StatusBuffer status;
    EXPECT_EQ(parseCSVFileToFile(out.c_str(), in.c_str(), ",", status.get()), 0);
    EXPECT_EQ(status.text(), "Success!");
    const std::optional<std::string> written = readFile(out);
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->size(), conversion.lines.size());
    EXPECT_TRUE(*written == conversion.lines) << "the lines differ";

    // The widest row as a text's first row.
    Conversion first;
    first.add_row(wide);
    EXPECT_EQ(parseCSVToFile(out.c_str(), first.csv.c_str(), ",", status.get()), 0);
    EXPECT_EQ(readFile(out), first.lines.substr(0, first.lines.size() - 6));
}

// In a file a NUL byte ends its field's text, wherever it lies in the field;
// the rest of the field is dropped, the fields after it are whole.
TEST_F(LinesFromTheRowView, NulInAFileEndsItsFieldsText) {
    using namespace std::string_literals;
    const std::string in = path("in.csv");
    const std::string out = path("out.txt");
    writeFile(in, "a\0b,c\n\0,d\nef\0\n\"g\0\nh\",i\n"s + std::string(20, 'j') + "\0k,l\n"s);
    StatusBuffer status;
    EXPECT_EQ(parseCSVFileToFile(out.c_str(), in.c_str(), ",", status.get()), 0);
    EXPECT_EQ(readFile(out), "a\nc\n$%&*!\n\nd\n$%&*!\nef\n$%&*!\ng\ni\n$%&*!\n" +
                                 std::string(20, 'j') + "\nl\n$%&*!\n");
}

} // namespace
