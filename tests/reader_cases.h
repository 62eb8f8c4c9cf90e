// The table of row-reader cases: every suite that checks reading (string mode,
// file mode, the reference reader, the fuzz seed corpus) runs these.
#pragma once

#include <string>
#include <vector>

namespace csvtest {

// Pairs one input with everything a reader must give for it: the rows in order, then a null row
// whose reason is finalError. The input "a,b,c\nd,e\n" expects two rows, because the final line
// feed closes the second row and leaves nothing for a third.
struct ReaderCase {
    const char *name;
    // The table builds these from literals without a length, so a NUL written inside one would cut
    // the input short there.
    std::string input;
    // Only the first byte separates fields: with ";;" the text "a;b;;c" has an empty third field.
    // An empty string, or one that starts with a quote, line feed or carriage return, expects a
    // refusal before any row.
    std::string delimiter; // passed to the parser as given
    // A row holding one empty string is a blank line; an empty list means that no row comes back
    // at all, as for empty text or a lone quote.
    std::vector<std::vector<std::string>> rows;
    // For a refused delimiter this is the error of the very first read.
    std::string finalError; // the error text once the rows are read
};

inline const std::vector<ReaderCase> &reader_cases() {
    using namespace std::string_literals;
    // Built once, on the first call. Quotes work in pairs: in ab""c,d the second quote replaces
    // the first and opens a section, so the comma is data and one field, ab"c,d, results. In ab",d
    // the single quote before the delimiter is dropped. Literals break after \xFE where b or d
    // follows, since the escape would take in a hex digit.
    static const std::vector<ReaderCase> cases = {
        {"three_fields", "a,b,c", ",", {{"a", "b", "c"}}, "Reached EOF"},
        {"final_line_feed", "a,b,c\n", ",", {{"a", "b", "c"}}, "Reached EOF"},
        {"two_rows", "a,b,c\nd,e\n", ",", {{"a", "b", "c"}, {"d", "e"}}, "Reached EOF"},
        {"quoted_delimiter", "a,\"b,c\",d", ",", {{"a", "b,c", "d"}}, "Reached EOF"},
        {"doubled_quote", "\"a\"\"b\",c", ",", {{"a\"b", "c"}}, "Reached EOF"},
        {"only_a_doubled_quote", "\"\"\"\"", ",", {{"\""}}, "Reached EOF"},
        {"empty_quoted", "\"\"", ",", {{""}}, "Reached EOF"},
        {"empty_quoted_then_field", "\"\",x", ",", {{"", "x"}}, "Reached EOF"},
        {"quote_inside_unquoted", "ab\"c,d", ",", {{"ab\"c", "d"}}, "Reached EOF"},
        {"quote_before_delimiter_dropped", "ab\",d", ",", {{"ab", "d"}}, "Reached EOF"},
        {"doubled_quote_opens_section", "ab\"\"c,d", ",", {{"ab\"c,d"}}, "Reached EOF"},
        {"text_after_closing_quote", "\"ab\"cd,e", ",", {{"ab\"cd", "e"}}, "Reached EOF"},
        {"spaces_and_quotes_kept", " \"a\" ,b", ",", {{" \"a\" ", "b"}}, "Reached EOF"},
        {"tripled_quote_at_end", "\"a\"\"\",b", ",", {{"a\"", "b"}}, "Reached EOF"},
        {"quotes_split_by_cr", "\"a\"\r\"b\"", ",", {{"a\"b"}}, "Reached EOF"},
        {"lone_quote_last_field", "a,\"", ",", {{"a", ""}}, "Reached EOF"},
        {"lone_quote", "\"", ",", {}, "Reached EOF"},
        {"lone_cr", "\r", ",", {}, "Reached EOF"},
        {"empty_text", "", ",", {}, "Reached EOF"},
        {"trailing_delimiter", "a,b,", ",", {{"a", "b", ""}}, "Reached EOF"},
        {"only_delimiter", ",", ",", {{"", ""}}, "Reached EOF"},
        {"two_line_feeds", "\n\n", ",", {{""}, {""}}, "Reached EOF"},
        {"empty_middle_row", "a\n\nb", ",", {{"a"}, {""}, {"b"}}, "Reached EOF"},
        {"unterminated_quote", "\"abc", ",", {{"abc"}}, "Reached EOF"},
        // Inside an unterminated quote a delimiter is data, the first as the later ones.
        {"unterminated_quote_of_a_delimiter", "\",", ",", {{","}}, "Reached EOF"},
        {"unterminated_quote_of_delimiters", "\",,", ",", {{",,"}}, "Reached EOF"},
        {"doubled_quote_at_end", "x,\"y\"\"", ",", {{"x", "y"}}, "Reached EOF"},
        {"quoted_line_feed", "\"a\nb\",c\nd", ",", {{"a\nb", "c"}, {"d"}}, "Reached EOF"},
        {"demonstration_sample",
         "\"12\r\n\r3\",\"456\n\",787,\"99\r99\"",
         ",",
         {{"12\n3", "456\n", "787", "9999"}},
         "Reached EOF"},
        {"semicolon_delimiter", "a;b,c", ";", {{"a", "b,c"}}, "Reached EOF"},
        {"crlf_rows", "a,b\r\nc,d\r\n", ",", {{"a", "b"}, {"c", "d"}}, "Reached EOF"},
        {"no_final_line_feed", "a,b\nc,d", ",", {{"a", "b"}, {"c", "d"}}, "Reached EOF"},
        {"tab_delimiter", "a\tb,c\t", "\t", {{"a", "b,c", ""}}, "Reached EOF"},
        {"delimiter_string_uses_first_byte", "a;b;;c", ";;", {{"a", "b", "", "c"}}, "Reached EOF"},
        {"high_bytes_are_data",
         "\xC3\xA9t\xC3\xA9,\xFF\x80\n\xFF",
         ",",
         {{"\xC3\xA9t\xC3\xA9", "\xFF\x80"}, {"\xFF"}},
         "Reached EOF"},
        {"high_byte_delimiter",
         "a\xFE"
         "b\xFE\"c\xFE"
         "d\"",
         "\xFE",
         {{"a", "b",
           "c\xFE"
           "d"}},
         "Reached EOF"},
        {"quoted_crlf_dropped_cr", "\"a\r\nb\"\r\n", ",", {{"a\nb"}}, "Reached EOF"},
        {"empty_delimiter_rejected", "a,b", "", {}, "Supplied delimiter is not supported"},
        {"quote_delimiter_rejected", "a,b", "\"", {}, "Supplied delimiter is not supported"},
        {"line_feed_delimiter_rejected", "a,b", "\n,", {}, "Supplied delimiter is not supported"},
        {"cr_delimiter_rejected", "a,b", "\r", {}, "Supplied delimiter is not supported"},
        {"long_field_crosses_vector_width",
         std::string(70, 'x') + ",\"" + std::string(40, 'y') + "\"\"" + std::string(33, 'z') + "\"",
         ",",
         {{std::string(70, 'x'), std::string(40, 'y') + "\"" + std::string(33, 'z')}},
         "Reached EOF"},
    };
    // The table lives until the program ends, so a suite may hold references to its cases.
    return cases;
}

} // namespace csvtest
