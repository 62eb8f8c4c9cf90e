// The row reader over each bulk scanner (SSE2 and portable), building owned
// rows and the row view, in one process,
// against the literal reference reader: rows, error text and position after
// every call, in string mode and in file mode with stream buffers small
// enough that rows straddle refills. The library's sources are compiled into
// this binary, since csv::read_row_with is not exported.
#include "csv_internal.h"
#include "reader_cases.h"
#include "reference_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace csvtest;

namespace {

struct Trace {
    Rows rows;
    std::vector<std::string> errors;
    std::vector<long> positions;
};

// With `owned` false the rows are the parser's (the row view): not released.
template <class Read> Trace trace(CsvParser *parser, Read read, bool owned = true) {
    Trace t;
    for (int calls = 0; calls < 100000; ++calls) {
        CsvRow *row = read(parser);
        t.errors.push_back(error_of(parser));
        t.positions.push_back(parser->fromString ? parser->textPosition : ftell(parser->inputFile));
        if (row == nullptr) {
            break;
        }
        t.rows.push_back(fields_of(row));
        if (owned) {
            release(row);
        }
    }
    return t;
}

// Each scanner, building owned rows (false) or the row view (true).
const std::pair<csv::Scanner, bool> kReaders[] = {{csv::Scanner::Sse2, false},
                                                  {csv::Scanner::Portable, false},
                                                  {csv::Scanner::Sse2, true},
                                                  {csv::Scanner::Portable, true}};
const size_t kBufferSizes[] = {0, 1, 2, 7, 16, 33, 4096}; // 0: unbuffered

// A file-mode parser reading `input` from memory with a stream buffer of
// `buffer_size` bytes; `storage` holds the bytes and the buffer.
CsvParser *file_parser(const std::string &input, const char *delimiter, size_t buffer_size,
                       std::vector<char> &storage) {
    CsvParser *parser = CsvParser_new("memory", delimiter, 0);
    storage.assign(input.begin(), input.end());
    storage.resize(input.size() + buffer_size + 1);
    FILE *stream =
        input.empty() ? fopen("/dev/null", "r") : fmemopen(storage.data(), input.size(), "r");
    if (buffer_size == 0) {
        setvbuf(stream, nullptr, _IONBF, 0);
    } else {
        setvbuf(stream, storage.data() + input.size(), _IOFBF, buffer_size);
    }
    parser->inputFile = stream;
    return parser;
}

// Every scanner in every mode gives the reference reader's trace.
void expect_as_reference(const std::string &input, const char *delimiter) {
    const std::string shown = testing::PrintToString(input);
    const bool text_mode = input.find('\0') == std::string::npos;
    Trace text_reference;
    if (text_mode) {
        CsvParser *parser = CsvParser_new_from_string(input.c_str(), delimiter, 0);
        text_reference = trace(parser, reference_read_row);
        reference_destroy(parser);
    }
    for (size_t buffer_size : kBufferSizes) {
        std::vector<char> storage;
        CsvParser *reference = file_parser(input, delimiter, buffer_size, storage);
        const Trace file_reference = trace(reference, reference_read_row);
        reference_destroy(reference);
        for (const auto &[scanner, view] : kReaders) {
            auto read = [scanner = scanner, view = view](CsvParser *p) {
                return view ? csv::read_view_with(p, scanner) : csv::read_row_with(p, scanner);
            };
            std::vector<char> fast_storage;
            CsvParser *fast = file_parser(input, delimiter, buffer_size, fast_storage);
            const Trace t = trace(fast, read, !view);
            CsvParser_destroy(fast);
            ASSERT_EQ(t.rows, file_reference.rows) << shown << " buffer " << buffer_size;
            ASSERT_EQ(t.errors, file_reference.errors) << shown << " buffer " << buffer_size;
            ASSERT_EQ(t.positions, file_reference.positions) << shown << " buffer " << buffer_size;
            if (text_mode && buffer_size == 0) {
                CsvParser *text = CsvParser_new_from_string(input.c_str(), delimiter, 0);
                const Trace s = trace(text, read, !view);
                CsvParser_destroy(text);
                ASSERT_EQ(s.rows, text_reference.rows) << shown;
                ASSERT_EQ(s.errors, text_reference.errors) << shown;
                ASSERT_EQ(s.positions, text_reference.positions) << shown;
            }
        }
    }
}

TEST(Backends, CaseTable) {
    for (const ReaderCase &c : reader_cases()) {
        SCOPED_TRACE(c.name);
        expect_as_reference(c.input, c.delimiter.c_str());
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Inputs made of the pieces the fast paths look at: short quoted fields,
// closing quotes before a delimiter, a line feed or CR LF, doubled quotes,
// empty fields, and runs of ordinary bytes that cross 8- and 16-byte
// boundaries; NUL and high bytes for file mode.
TEST(Backends, RandomInputsOfShortQuotedAndPlainFields) {
    const std::vector<std::string> pieces = {
        "\"",
        ",",
        ";",
        "\n",
        "\r\n",
        "\r",
        "\"\"",
        "\",",
        "\"\n",
        "x",
        " ",
        "\xFF",
        std::string(1, '\0'),
        "\",\"",
        "\"\r\n",
        "\"\"\"",
    };
    std::mt19937 random(20261222);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> run(0, 40);
    for (int round = 0; round < 400; ++round) {
        std::string input;
        while (input.size() < 20 + static_cast<size_t>(round) / 2) {
            if (percent(random) < 25) {
                input += std::string(static_cast<size_t>(run(random)), 'a');
            } else {
                input += pieces[piece(random)];
            }
        }
        expect_as_reference(input, round % 3 == 0 ? ";" : ",");
        if (HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
