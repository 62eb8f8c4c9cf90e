// The split's parts read in order against one parser over the whole input:
// every read (its row or error text, its position, the open quote) of the
// parts' parsers must be the whole parser's, and each part must begin where
// the split says, at the position it says. For the tests and the fuzz target.
#pragma once

#include "CSV.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace csvtest::split {

inline std::string error_text(const CsvParser *parser) {
    const char *error = CsvParser_getErrorMessage(parser);
    return error != nullptr ? error : "";
}

// One read: the row's fields (or the error), where it began, and the open
// quote at the end of the input, as text.
inline std::string describe_read(CsvParser *parser, const CsvRow *row) {
    std::string out;
    if (row != nullptr) {
        out = "row";
        for (int i = 0; i < row->numFields; ++i) {
            out += "|" + std::string(row->fields[i]);
        }
    } else {
        out = "error " + error_text(parser);
    }
    CsvPosition at{};
    if (CsvParser_getRowPosition(parser, &at)) {
        out += " @" + std::to_string(at.byte) + ":" + std::to_string(at.line) + ":" +
               std::to_string(at.row);
    }
    if (CsvParser_getOpenQuotePosition(parser, &at)) {
        out += " open@" + std::to_string(at.byte) + ":" + std::to_string(at.line);
    }
    return out;
}

// Every read up to and with "Reached EOF", through the view or owned rows
// (and no more than `most_failures` failed reads, should a fault repeat one:
// each failed read but the last of an input of n bytes takes at least one
// of them, a refused row, so n + 2 never cuts a sound read short).
inline std::vector<std::string> reads_of(CsvParser *parser, bool view, size_t most_failures) {
    std::vector<std::string> reads;
    for (size_t failures = 0; failures < most_failures;) {
        if (view) {
            const CsvRow *row = CsvParser_getRowView(parser);
            reads.push_back(describe_read(parser, row));
            if (row != nullptr) {
                continue;
            }
        } else {
            CsvRow *row = CsvParser_getRow(parser);
            reads.push_back(describe_read(parser, row));
            if (row != nullptr) {
                CsvParser_free_row(row);
                continue;
            }
        }
        if (error_text(parser) == CSV_ERROR_REACHED_EOF) {
            break;
        }
        ++failures;
    }
    return reads;
}

struct Source {
    bool file;
    const std::string *text;
    const std::string *path;
};

inline CsvParser *whole_parser(const Source &source, int header, unsigned options) {
    CsvParser *parser = source.file ? CsvParser_new(source.path->c_str(), ",", header)
                                    : CsvParser_new_from_string(source.text->c_str(), ",", header);
    CsvParser_setOptions(parser, options);
    return parser;
}

inline CsvSplit *new_split(const Source &source, int header, unsigned options, int parts) {
    return source.file ? CsvSplit_newFromFile(source.path->c_str(), ",", header, options, parts)
                       : CsvSplit_newFromString(source.text->c_str(), ",", header, options, parts);
}

// The split's parts read in order against the whole parser; the parts'
// bounds and positions checked on the way. Empty when they agree.
inline std::string compare_split(const Source &source, int header, unsigned options, int parts,
                                 int threads, bool view) {
    CsvParser *whole = whole_parser(source, header, options);
    const size_t most_failures = source.text->size() + 2;
    std::vector<std::string> expected = reads_of(whole, view, most_failures);
    const std::string header_text =
        header ? describe_read(whole, CsvParser_getHeader(whole)).substr(0, 3) : "";
    CsvParser_destroy(whole);

    CsvSplit *split = new_split(source, header, options, parts);
    if (CsvSplit_scan(split, threads) != 0) {
        std::string error = CsvSplit_getErrorMessage(split);
        CsvSplit_destroy(split);
        return "split failed: " + error;
    }
    std::vector<std::string> got;
    const int count = CsvSplit_getPartCount(split);
    long long previous_end = -1;
    std::string fault;
    for (int i = 0; i < count && fault.empty(); ++i) {
        long long start = 0;
        long long end = 0;
        CsvPosition first{};
        CsvSplit_getPart(split, i, &start, &end, &first);
        if ((i == 0) != (previous_end < 0) || (i > 0 && start != previous_end) || end < start) {
            fault = "part " + std::to_string(i) + " bounds";
        }
        previous_end = end;
        CsvParser *parser = CsvParser_newPart(split, i);
        std::vector<std::string> reads = reads_of(parser, view, most_failures);
        if (header &&
            describe_read(parser, CsvParser_getHeader(parser)).substr(0, 3) != header_text) {
            fault = "part " + std::to_string(i) + " header";
        }
        CsvPosition at{};
        if (!reads.empty() && reads.front().rfind("error " CSV_ERROR_REACHED_EOF, 0) != 0 &&
            CsvParser_getRowPosition(parser, &at)) {
            // The part's first row began at the part's position.
            const std::string where = "@" + std::to_string(first.byte) + ":" +
                                      std::to_string(first.line) + ":" + std::to_string(first.row);
            if (reads.front().find(where) == std::string::npos) {
                fault = "part " + std::to_string(i) + " position " + where + " vs " + reads.front();
            }
        }
        CsvParser_destroy(parser);
        if (i + 1 < count) {
            reads.pop_back(); // a part's own end, where the next part goes on
        }
        got.insert(got.end(), reads.begin(), reads.end());
    }
    CsvSplit_destroy(split);
    if (fault.empty() && got != expected) {
        fault = "reads differ";
        for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
            const std::string g = i < got.size() ? got[i] : "(none)";
            const std::string e = i < expected.size() ? expected[i] : "(none)";
            if (g != e) {
                fault += " at read " + std::to_string(i) + ": got " + g + " expected " + e;
                break;
            }
        }
    }
    return fault;
}

} // namespace csvtest::split
