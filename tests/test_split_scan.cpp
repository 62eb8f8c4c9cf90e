// The split's scan of a piece (src/split_scan.h) on each instruction set this
// processor runs, against `transition` stepped over every byte from both
// start states: the state at the end, the rows, where the first row from
// inside quotes ends and the line feeds up to it. The split's own tests run
// the fastest scan only; this one runs the portable scan too, over ranges
// handed in as a file's blocks are and over blocks dense with the bytes
// that change the quoting.
#include "split_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using csv::rules::ByteClass;
using csv::rules::State;
using csv::split::Need;
using csv::split::PieceScan;
using csv::split::Quoting;
using csv::split::StateScan;

// `transition` over every byte of the text, from one state.
StateScan stepped(const std::string &text, const csv::rules::ByteClasses &classes, State start) {
    State state = start;
    StateScan scan{Quoting::Unquoted};
    long long lines = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const ByteClass c = classes[static_cast<unsigned char>(text[i])];
        const csv::rules::Step step = csv::rules::transition(state, c);
        lines += c == ByteClass::LineFeed ? 1 : 0;
        if (step.action == csv::rules::Action::EndRow) {
            if (scan.first_row_end < 0) {
                scan.first_row_end = static_cast<long long>(i) + 1;
                scan.lines_to_first = lines;
            }
            ++scan.rows;
        }
        state = step.next;
    }
    scan.state = csv::rules::is_quoted(state) ? Quoting::Quoted
                 : state == State::InField    ? Quoting::AfterData
                                              : Quoting::Unquoted;
    return scan;
}

// The scan handed the text in ranges of `chunk` bytes (a multiple of 64, as
// a file's blocks), the tail last.
PieceScan scanned(csv::split::ScanFunction scan, const std::string &text, unsigned char delimiter,
                  Need need, size_t chunk) {
    const csv::rules::ByteClasses classes = csv::rules::byte_classes_for(delimiter);
    PieceScan piece{};
    piece.need = need;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t at = 0; at < text.size() && !piece.done; at += chunk) {
        const size_t n = text.size() - at < chunk ? text.size() - at : chunk;
        scan(piece, classes, delimiter, bytes + at, n);
    }
    csv::split::settle(piece);
    return piece;
}

std::string describe(const StateScan &scan, bool with_first_row) {
    std::string out = "state " + std::to_string(static_cast<int>(scan.state)) + " rows " +
                      std::to_string(scan.rows);
    if (with_first_row) {
        out += " first row end " + std::to_string(scan.first_row_end) + " lines " +
               std::to_string(scan.lines_to_first);
    }
    return out;
}

// What the chaining reads of a piece scanned for `need`, by the scan and by
// the steps; empty when they agree.
std::string difference(csv::split::ScanFunction scan, const std::string &text,
                       unsigned char delimiter, Need need, size_t chunk) {
    const csv::rules::ByteClasses classes = csv::rules::byte_classes_for(delimiter);
    const PieceScan got = scanned(scan, text, delimiter, need, chunk);
    const StateScan from_row_start = stepped(text, classes, State::StartOfField);
    const StateScan from_quotes = stepped(text, classes, State::InQuotedField);
    std::string expected;
    std::string actual;
    if (need != Need::QuotesToFirstRow) {
        expected += describe(from_row_start, false) + "; ";
        actual += describe(got.from_row_start, false) + "; ";
    }
    if (need == Need::Both) {
        expected += describe(from_quotes, true) + "; ";
        actual += describe(got.from_quotes, true) + "; ";
    } else if (need == Need::QuotesToFirstRow) {
        expected += "first row end " + std::to_string(from_quotes.first_row_end) + " lines " +
                    std::to_string(from_quotes.lines_to_first);
        actual += "first row end " + std::to_string(got.from_quotes.first_row_end) + " lines " +
                  std::to_string(got.from_quotes.lines_to_first);
    }
    if (need != Need::QuotesToFirstRow) {
        long long lines = 0;
        for (char c : text) {
            lines += c == '\n' ? 1 : 0;
        }
        expected += "line feeds " + std::to_string(lines);
        actual += "line feeds " + std::to_string(got.line_feeds);
    }
    return actual == expected ? "" : "got      " + actual + "\nexpected " + expected;
}

struct NamedScan {
    const char *name;
    csv::split::ScanFunction scan;
};

std::vector<NamedScan> scans() {
    std::vector<NamedScan> all = {{"portable", csv::split::scan_portable}};
    if (csv::split::fastest_scan() != csv::split::scan_portable) {
        all.push_back({"fastest", csv::split::fastest_scan()});
    }
    return all;
}

// Random texts of a few kinds: quotes after data and doubled quotes (the
// quotes that do not toggle), CRs before quotes (stepped), long runs without
// a quote inside quotes and out (the scans join, or a block has no quote),
// NULs and high bytes as data; bytes at random, or rows of tokens.
TEST(SplitScan, EveryScanCountsAsTheStepsOnRandomTexts) {
    struct Kind {
        std::vector<std::string> tokens;
        unsigned char delimiter;
    };
    const std::string kRun(70, 'a');
    const Kind kKinds[] = {
        {{"a", "b", ",", "\"", "\"", "\"", "\n", "\n", "\r"}, ','}, // every special byte
        {{"a", "a", "a", "a", ",", "\"", "\n"}, ','},               // quotes mostly after data
        {{"\"", "\"", ",", "\n", "\xFF"}, ','},                     // mostly quotes and ends
        {{"abcdefgh", ",", "\n", "\"", kRun}, ','},                 // long runs in one state
        {{"a", ";", "\"", "\n", "\r", std::string(1, '\0'), ","}, ';'},
        {{"\"q \"\"w\"\" e\"", "\"long, \n\r\n field\"", "x\"y", "1.5", ",", ",", "\r\n", "\n",
          kRun, "\"" + kRun + "\n" + kRun + "\""},
         ','}, // rows of fields
    };
    std::mt19937 random(2121);
    for (const NamedScan &scan : scans()) {
        for (size_t k = 0; k < std::size(kKinds); ++k) {
            const Kind &kind = kKinds[k];
            for (int round = 0; round < 150; ++round) {
                std::string text;
                const size_t length = random() % 1500;
                while (text.size() < length) {
                    text += kind.tokens[random() % kind.tokens.size()];
                }
                for (Need need : {Need::Both, Need::RowStartOnly, Need::QuotesToFirstRow}) {
                    for (size_t chunk : {size_t{64}, size_t{192}, size_t{1} << 16}) {
                        SCOPED_TRACE(std::string(scan.name) + " kind " + std::to_string(k) +
                                     " round " + std::to_string(round) + " need " +
                                     std::to_string(static_cast<int>(need)) + " chunk " +
                                     std::to_string(chunk));
                        ASSERT_EQ(difference(scan.scan, text, kind.delimiter, need, chunk), "");
                    }
                }
            }
        }
    }
}

} // namespace
