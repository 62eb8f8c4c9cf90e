// Cases of the reader's extensions (positions, options) as a list of reads:
// what each read returns and where the parser says it is afterwards. Every
// case runs through the literal reference and the library, in string mode,
// from a file, and from streams whose buffers are a few bytes long, so that
// rows and fields straddle refills.
#pragma once

#include "differential.h"
#include "reference_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Beside the record, where argument-dependent lookup finds them.
inline bool operator==(const CsvPosition &a, const CsvPosition &b) {
    return a.byte == b.byte && a.line == b.line && a.row == b.row;
}

inline std::ostream &operator<<(std::ostream &os, const CsvPosition &p) {
    return os << "{byte " << p.byte << ", line " << p.line << ", row " << p.row << "}";
}

namespace csvtest {

// One read: the row it returns (nullopt: NULL, with `error`), where that row
// began, and the open quote when the read met the end inside quotes.
struct ReadStep {
    std::optional<Row> row;
    std::string error; // checked when the row is NULL
    CsvPosition rowStart;
    std::optional<CsvPosition> openQuote;
};

inline ReadStep returns(Row row, CsvPosition start, std::optional<CsvPosition> open = {}) {
    return {std::move(row), "", start, open};
}

inline ReadStep fails(std::string error, CsvPosition start, std::optional<CsvPosition> open = {}) {
    return {std::nullopt, std::move(error), start, open};
}

inline ReadStep end_at(CsvPosition start, std::optional<CsvPosition> open = {}) {
    return {std::nullopt, "Reached EOF", start, open};
}

struct StepsCase {
    const char *name;
    std::string input;
    unsigned options;
    int hasHeader;
    std::vector<ReadStep> steps;              // CsvParser_getRow, one call each
    std::optional<Row> header = std::nullopt; // the header row after the reads, if any
    const char *delimiter = ",";
};

// The implementation under test, through the same calls.
struct ReaderApi {
    CsvRow *(*read)(CsvParser *);
    int (*set_options)(CsvParser *, unsigned);
    int (*row_position)(const CsvParser *, CsvPosition *);
    int (*open_quote_position)(const CsvParser *, CsvPosition *);
    void (*destroy)(CsvParser *);
};

inline const ReaderApi kReferenceApi = {reference_get_row, reference_set_options,
                                        reference_row_position, reference_open_quote_position,
                                        reference_destroy};
inline const ReaderApi kLibraryApi = {CsvParser_getRow, CsvParser_setOptions,
                                      CsvParser_getRowPosition, CsvParser_getOpenQuotePosition,
                                      CsvParser_destroy};

// CsvParser_getRowView, its row copied into an owned one, so that the view's
// reads go through the checks of the owning calls (and their release).
inline CsvRow *view_row_copied(CsvParser *parser) {
    const CsvRow *view = CsvParser_getRowView(parser);
    if (view == nullptr) {
        return nullptr;
    }
    auto *row = static_cast<CsvRow *>(malloc(sizeof(CsvRow)));
    const auto count = static_cast<size_t>(view->numFields);
    row->numFields = view->numFields;
    row->fields = static_cast<char **>(malloc(sizeof(char *) * (count + 1)));
    for (size_t i = 0; i < count; ++i) {
        row->fields[i] = strdup(view->fields[i]);
    }
    return row;
}

inline const ReaderApi kLibraryViewApi = {view_row_copied, CsvParser_setOptions,
                                          CsvParser_getRowPosition, CsvParser_getOpenQuotePosition,
                                          CsvParser_destroy};

// A reader (the reference, or the library through CsvParser_getRow or the
// view) over a source of the harness: streams with a buffer of a few bytes are
// set up in memory before the first read.
struct Source {
    const char *name;
    bool library;
    differential::Source input;
    bool view = false; // the library read through CsvParser_getRowView
};

inline const ReaderApi &api_of(const Source &source) {
    if (!source.library) {
        return kReferenceApi;
    }
    return source.view ? kLibraryViewApi : kLibraryApi;
}

inline const std::vector<Source> &sources() {
    namespace d = differential;
    static const std::vector<Source> all = {
        {"ReferenceString", false, d::string_source()},
        {"ReferenceFile", false, d::file_source()},
        {"ReferenceStream3", false, d::memory_stream_source(3)},
        {"String", true, d::string_source()},
        {"File", true, d::file_source()},
        {"Stream1", true, d::memory_stream_source(1)},
        {"Stream3", true, d::memory_stream_source(3)},
        {"Stream8", true, d::memory_stream_source(8)},
        {"StringView", true, d::string_source(), true},
        {"FileView", true, d::file_source(), true},
        {"Stream3View", true, d::memory_stream_source(3), true},
    };
    return all;
}

// A parser over `input` from `source`; what it reads from stays alive in
// this object until the parser is destroyed.
class SourcedParser {
  public:
    SourcedParser(const Source &source, const std::string &input, int hasHeader,
                  const char *delimiter = ",")
        : api_(api_of(source)),
          parser_(source.input, input, {delimiter, hasHeader, 0, false}, !source.library) {}

    CsvParser *get() const { return parser_.get(); }
    const ReaderApi &api() const { return api_; }

  private:
    ReaderApi api_;
    differential::SourcedParser parser_;
};

// Runs the steps of `c` and checks each one.
inline void run_steps(const StepsCase &c, const Source &source) {
    SourcedParser parser(source, c.input, c.hasHeader, c.delimiter);
    ASSERT_NE(parser.get(), nullptr);
    const ReaderApi &api = parser.api();
    ASSERT_EQ(api.set_options(parser.get(), c.options), 0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("read " + std::to_string(i + 1));
        const ReadStep &step = c.steps[i];
        CsvRow *row = api.read(parser.get());
        if (step.row) {
            EXPECT_NE(row, nullptr) << error_of(parser.get());
            if (row != nullptr) {
                EXPECT_EQ(fields_of(row), *step.row);
            }
        } else {
            EXPECT_EQ(row, nullptr);
            EXPECT_EQ(error_of(parser.get()), step.error);
        }
        if (row != nullptr) {
            release(row);
        }
        CsvPosition start = {-1, -1, -1};
        EXPECT_EQ(api.row_position(parser.get(), &start), 1);
        EXPECT_EQ(start, step.rowStart);
        CsvPosition open = {-1, -1, -1};
        const int hasOpen = api.open_quote_position(parser.get(), &open);
        EXPECT_EQ(hasOpen, step.openQuote ? 1 : 0);
        if (step.openQuote) {
            EXPECT_EQ(open, *step.openQuote);
        } else {
            EXPECT_EQ(open, (CsvPosition{-1, -1, -1})) << "left alone when there is none";
        }
    }
    if (c.header) {
        ASSERT_NE(parser.get()->headerRow, nullptr);
        EXPECT_EQ(fields_of(parser.get()->headerRow), *c.header);
    }
}

// The test name of a case in a source.
template <class Info>
std::string steps_case_name(const std::vector<StepsCase> &cases, const Info &info) {
    return std::string(cases[std::get<0>(info.param)].name) + "_" +
           sources()[std::get<1>(info.param)].name;
}

} // namespace csvtest
