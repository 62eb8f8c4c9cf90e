// parseCSVToFile and parseCSVFileToFile: CSV fields written to a text file,
// one field per line, line feeds escaped.
//
// parseCSVFileToFile never puts its input at risk: it refuses an output that
// is the input file itself, and it reads the first row (which opens the
// input) before the output is opened, so an unreadable input leaves the
// output alone. Every write and the final close are checked.
#include "CSV.h"
#include "convenience.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

using namespace csv_convenience;

namespace {

// Each text fits the host's 27-byte status-message buffer with its NUL.
constexpr char kSuccess[] = "Success!";
constexpr char kNullArgument[] = "Null Argument";
constexpr char kBlankFileName[] = "Blank File Name";
constexpr char kBlankOutputFileName[] = "Blank Output File Name";
constexpr char kBlankInputFileName[] = "Blank Input File Name";
constexpr char kFailedToOpenOutput[] = "Failed to open Output File";
constexpr char kFailedToOpenInput[] = "Failed to open Input File";
constexpr char kFailedToReadInput[] = "Failed to read Input File";
constexpr char kInputIsOutput[] = "Input File is Output File";
constexpr char kErrorWritingOutput[] = "Error writing Output File";
constexpr char kParseError[] = "Parse Error";
constexpr char kEscapingError[] = "Error during line escaping";

constexpr char kRowSeparator[] = "$%&*!";

// The parser's own texts that tell how a read ended.
constexpr char kEndOfInput[] = "Reached EOF";
constexpr char kOpenFailedPrefix[] = "Error opening CSV file for reading:";
constexpr char kReadFailedPrefix[] = "Error reading CSV file:";

// A status code and the status text that goes with it.
struct Outcome {
    int status;
    const char *text;
};

constexpr Outcome kDone = {0, kSuccess};

bool succeeded(Outcome outcome) {
    return outcome.status == 0;
}

int report(char *statusMessage, Outcome outcome) {
    std::strcpy(statusMessage, outcome.text);
    return outcome.status;
}

bool startsWith(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The output file. Lines are gathered in a buffer of our own and written in
// large pieces: a conversion writes millions of short lines, and one stdio
// call per line costs more than the reading does.
struct Output {
    FILE *file = nullptr;
    char *buffer = nullptr; // null when it could not be had: lines go straight to the file
    size_t used = 0;
};

constexpr size_t kOutputBufferSize = size_t{64} * 1024;

bool openOutput(Output &out, const char *path) {
    out.file = std::fopen(path, "w");
    if (out.file == nullptr) {
        return false;
    }
    out.buffer = static_cast<char *>(std::malloc(kOutputBufferSize));
    return true;
}

bool writeBytes(FILE *file, const char *bytes, size_t length) {
    return std::fwrite(bytes, 1, length, file) == length;
}

bool flushOutput(Output &out) {
    bool written = writeBytes(out.file, out.buffer, out.used);
    out.used = 0;
    return written;
}

// The text and a line feed; false when the file refuses them.
bool writeLine(Output &out, const char *text) {
    size_t length = std::strlen(text);
    if (out.buffer != nullptr && length + 1 > kOutputBufferSize - out.used) {
        if (!flushOutput(out)) {
            return false;
        }
    }
    if (out.buffer == nullptr || length + 1 > kOutputBufferSize) {
        return writeBytes(out.file, text, length) && std::fputc('\n', out.file) != EOF;
    }
    std::memcpy(out.buffer + out.used, text, length);
    out.buffer[out.used + length] = '\n';
    out.used += length + 1;
    return true;
}

// One line per field, then the separator line when `separated`.
Outcome writeRow(Output &out, const CsvRow *row, bool separated) {
    char **fields = CsvParser_getFields(row);
    for (int i = 0; i < CsvParser_getNumFields(row); ++i) {
        char *owned = nullptr;
        const char *field = escapedField(fields[i], &owned);
        if (field == nullptr) {
            return {3, kEscapingError};
        }
        bool written = writeLine(out, field);
        std::free(owned);
        if (!written) {
            return {1, kErrorWritingOutput};
        }
    }
    if (separated && !writeLine(out, kRowSeparator)) {
        return {1, kErrorWritingOutput};
    }
    return kDone;
}

// Closes the output; a failed close (the buffered bytes not written) counts
// as a failed write unless an earlier failure is already being reported.
Outcome closeOutput(Output &out, Outcome outcome) {
    bool flushed = out.buffer == nullptr || flushOutput(out);
    bool closed = std::fclose(out.file) == 0 && flushed;
    std::free(out.buffer);
    if (succeeded(outcome) && !closed) {
        return {1, kErrorWritingOutput};
    }
    return outcome;
}

// Why CsvParser_getRow returned no row: the end of the input, or a failure.
Outcome readOutcome(const CsvParser *parser) {
    const char *error = CsvParser_getErrorMessage(parser);
    if (error == nullptr) {
        return {3, kParseError};
    }
    if (std::strcmp(error, kEndOfInput) == 0) {
        return kDone;
    }
    if (startsWith(error, kOpenFailedPrefix)) {
        return {1, kFailedToOpenInput};
    }
    if (startsWith(error, kReadFailedPrefix)) {
        return {3, kFailedToReadInput};
    }
    return {3, kParseError};
}

// The first row of `text`, written to `out`.
Outcome writeFirstRow(Output &out, const char *text, const char *delimiter) {
    CsvParser *parser = CsvParser_new_from_string(text, delimiter, 0);
    if (parser == nullptr) {
        return {3, kParseError};
    }
    Outcome outcome = kDone;
    CsvRow *row = CsvParser_getRow(parser);
    if (row != nullptr) {
        outcome = writeRow(out, row, false);
        releaseRow(row);
    } else if (text[0] != '\0') {
        outcome = {3, kParseError};
    }
    CsvParser_destroy(parser);
    return outcome;
}

Outcome convertText(const char *outputPath, const char *text, const char *delimiter) {
    if (outputPath == nullptr || text == nullptr || delimiter == nullptr) {
        return {1, kNullArgument};
    }
    if (outputPath[0] == '\0') {
        return {1, kBlankFileName};
    }
    Output out;
    if (!openOutput(out, outputPath)) {
        return {1, kFailedToOpenOutput};
    }
    return closeOutput(out, writeFirstRow(out, text, delimiterOrComma(delimiter)));
}

// True when both paths name one file (through a symbolic or hard link too).
bool sameFile(const char *outputPath, const char *inputPath) {
    struct stat input;
    struct stat output;
    return stat(inputPath, &input) == 0 && stat(outputPath, &output) == 0 &&
           input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// Every row of the parser's input, each closed by the separator line. The
// first row is read before the output is opened, so that an input that
// cannot be read leaves the output untouched.
Outcome writeAllRows(CsvParser *parser, const char *outputPath) {
    CsvRow *row = CsvParser_getRow(parser);
    Outcome outcome = row != nullptr ? kDone : readOutcome(parser);
    if (!succeeded(outcome)) {
        return outcome;
    }
    Output out;
    if (!openOutput(out, outputPath)) {
        releaseRow(row);
        return {1, kFailedToOpenOutput};
    }
    while (row != nullptr) {
        outcome = writeRow(out, row, true);
        releaseRow(row);
        row = succeeded(outcome) ? CsvParser_getRow(parser) : nullptr;
    }
    if (succeeded(outcome)) {
        outcome = readOutcome(parser);
    }
    return closeOutput(out, outcome);
}

Outcome convertFile(const char *outputPath, const char *inputPath, const char *delimiter) {
    if (outputPath == nullptr || inputPath == nullptr || delimiter == nullptr) {
        return {1, kNullArgument};
    }
    if (outputPath[0] == '\0') {
        return {1, kBlankOutputFileName};
    }
    if (inputPath[0] == '\0') {
        return {1, kBlankInputFileName};
    }
    if (sameFile(outputPath, inputPath)) {
        return {1, kInputIsOutput};
    }
    CsvParser *parser = CsvParser_new(inputPath, delimiterOrComma(delimiter), 0);
    if (parser == nullptr) {
        return {3, kParseError};
    }
    Outcome outcome = writeAllRows(parser, outputPath);
    CsvParser_destroy(parser);
    return outcome;
}

} // namespace

int parseCSVToFile(const char *outputPath, const char *text, const char *delimiter,
                   char *statusMessage) {
    if (statusMessage == nullptr) {
        return 1;
    }
    report(statusMessage, kDone);
    return report(statusMessage, convertText(outputPath, text, delimiter));
}

int parseCSVFileToFile(const char *outputPath, const char *inputPath, const char *delimiter,
                       char *statusMessage) {
    if (statusMessage == nullptr) {
        return 1;
    }
    report(statusMessage, kDone);
    return report(statusMessage, convertFile(outputPath, inputPath, delimiter));
}
