// The reading rules, in one place: the byte classes of a delimiter
// (`ByteClasses`), the quoting rules (`transition`: a state of the field being
// read and the class of one byte give the next state and what to do with the
// byte), and the options' rules beside them (`at_end_of_input`,
// `refuses_field_count`, the byte-order mark).
//
// Every reader runs on these: the step reader (StepScanner) takes every byte
// through `transition` alone; the fast paths of the row reader take their
// next states from it at compile time; the bulk scanners' stop sets and the
// view's structural index are checked against it over every (state, byte) pair by
// tests/test_rules.cpp.
#pragma once

#include "CSV.h"
#include "byte_classes.h"

#include <cstdint>

namespace csv::rules {

// Where the reader stands in the field being read. Ordered: the states outside
// quotes come first, and the ones whose last byte was a quote lie together.
enum class State : uint8_t {
    StartOfField,       // nothing of the field read yet
    InField,            // outside quotes, after a byte that is not a quote
    QuoteInField,       // outside quotes, after a stored quote (a lone one
                        // closed the quoted section)
    AfterOpeningQuote,  // inside quotes, after the field's opening quote
    QuoteInQuotedField, // inside quotes, after a doubled quote
    InQuotedField,      // inside quotes, after a byte that is not a quote
};
inline constexpr State kStates[] = {State::StartOfField,       State::InField,
                                    State::QuoteInField,       State::AfterOpeningQuote,
                                    State::QuoteInQuotedField, State::InQuotedField};

constexpr bool is_quoted(State state) {
    return state >= State::AfterOpeningQuote;
}

// True when the last byte handled was a quote; such a quote just before a
// terminator is not part of the field's text.
constexpr bool after_quote(State state) {
    return state >= State::QuoteInField && state <= State::QuoteInQuotedField;
}

// The classes of the bytes other than the delimiter.
constexpr ByteClasses byte_classes_without_delimiter() {
    ByteClasses classes{};
    for (ByteClass &c : classes.of) {
        c = ByteClass::Ordinary;
    }
    classes.of[static_cast<unsigned char>('\n')] = ByteClass::LineFeed;
    classes.of[static_cast<unsigned char>('"')] = ByteClass::Quote;
    classes.of[static_cast<unsigned char>('\r')] = ByteClass::CarriageReturn;
    classes.of[0] = ByteClass::Nul;
    return classes;
}

inline constexpr ByteClasses kClassesWithoutDelimiter = byte_classes_without_delimiter();

// A delimiter must be a byte that is otherwise ordinary: NUL, LF, CR and the
// quote already mean something.
constexpr bool accepts_delimiter(unsigned char delimiter) {
    return kClassesWithoutDelimiter[delimiter] == ByteClass::Ordinary;
}

// For a delimiter that accepts_delimiter.
constexpr ByteClasses byte_classes_for(unsigned char delimiter) {
    ByteClasses classes = kClassesWithoutDelimiter;
    classes.of[delimiter] = ByteClass::Delimiter;
    return classes;
}

enum class Action : uint8_t {
    Store,     // the byte is data
    StoreNul,  // a NUL byte of a file: data, but the field's text ends there
    Discard,   // the byte changes the state only
    OpenQuote, // as Discard; the byte opens a quoted section (for the positions)
    EndField,  // the field is complete; another follows in this row
    EndRow,    // the field and the row are complete
};

struct Step {
    State next;
    Action action;

    constexpr bool operator==(const Step &) const = default;
};

// The state after a run of bytes that the scanner passed over: data that ends
// any run of quotes.
constexpr State after_run(State state) {
    return is_quoted(state) ? State::InQuotedField : State::InField;
}

constexpr Step transition(State state, ByteClass byte) {
    switch (byte) {
    case ByteClass::CarriageReturn:
        // Never reaches a field, inside quotes or outside, and changes nothing:
        // quotes around it still count as a pair.
        return {state, Action::Discard};
    case ByteClass::Quote:
        switch (state) {
        case State::StartOfField:
            return {State::AfterOpeningQuote, Action::OpenQuote}; // the opening quote
        case State::QuoteInField:
            // The second quote of a pair stands for the first, which is stored
            // already, and reopens the quoted section.
            return {State::QuoteInQuotedField, Action::OpenQuote};
        default:
            // Any other quote is stored and closes the quoted section, also
            // one that is not the first byte of the field.
            return {State::QuoteInField, Action::Store};
        }
    case ByteClass::Delimiter:
    case ByteClass::LineFeed:
        if (is_quoted(state)) {
            return {State::InQuotedField, Action::Store};
        }
        return {State::StartOfField,
                byte == ByteClass::LineFeed ? Action::EndRow : Action::EndField};
    case ByteClass::Nul:
        return {after_run(state), Action::StoreNul};
    case ByteClass::Ordinary:
        break;
    }
    return {after_run(state), Action::Store};
}

// The step keeps the reader in the field.
constexpr bool within_field(Step step) {
    return step.action != Action::EndField && step.action != Action::EndRow;
}

// True when a byte of this class, met in this state, only adds itself to the
// field as a run of data does: the bytes a bulk scanner may pass over.
constexpr bool is_plain_data(State state, ByteClass byte) {
    return transition(state, byte) == Step{after_run(state), Action::Store};
}

// What the fast paths of the row reader model, each read off `transition`;
// a fast path whose shape the rules do not have is compiled out, and the
// bytes go through the steps.
namespace fast {

// Outside quotes, a byte of this class ends the field this way, in every
// state.
constexpr bool ends_unquoted(ByteClass byte, Action action) {
    for (State state : kStates) {
        if (!is_quoted(state) && transition(state, byte) != Step{State::StartOfField, action}) {
            return false;
        }
    }
    return true;
}

// A CR changes nothing in any state: the CR of a CR LF pair can be skipped.
constexpr bool carriage_return_is_transparent() {
    for (State state : kStates) {
        if (transition(state, ByteClass::CarriageReturn) != Step{state, Action::Discard}) {
            return false;
        }
    }
    return true;
}

// Plain fields end at the delimiter, rows at LF or CR LF.
inline constexpr bool kFieldEnds = ends_unquoted(ByteClass::Delimiter, Action::EndField) &&
                                   ends_unquoted(ByteClass::LineFeed, Action::EndRow) &&
                                   carriage_return_is_transparent();
// Inside quotes, a quote is stored and a second one right after it reopens
// the section: a doubled quote is one quote of data.
inline constexpr Step kQuoteInQuotes = transition(State::InQuotedField, ByteClass::Quote);
inline constexpr Step kQuoteAfterQuote = transition(kQuoteInQuotes.next, ByteClass::Quote);
inline constexpr bool kDoubledQuotes =
    transition(State::AfterOpeningQuote, ByteClass::Quote) == kQuoteInQuotes &&
    transition(State::QuoteInQuotedField, ByteClass::Quote) == kQuoteInQuotes &&
    kQuoteInQuotes.action == Action::Store && is_quoted(kQuoteAfterQuote.next) &&
    kQuoteAfterQuote.action == Action::OpenQuote;
// A quote that closes the section, right before a field end, is the byte the
// field's text leaves out.
inline constexpr bool kClosingQuotes = kQuoteInQuotes.action == Action::Store &&
                                       !is_quoted(kQuoteInQuotes.next) &&
                                       after_quote(kQuoteInQuotes.next);
// The field's opening quote, and the second quote of a pair after data.
inline constexpr Step kOpeningQuote = transition(State::StartOfField, ByteClass::Quote);
inline constexpr Step kSecondQuote = transition(State::QuoteInField, ByteClass::Quote);

} // namespace fast

// What the end of the input does to the row being read. Without options it
// ends the row, whatever the quoting, or, when nothing of a row was read,
// there is no row.
enum class AtEnd : uint8_t { NoRow, EndRow, RefuseOpenQuote };

constexpr AtEnd at_end_of_input(State state, bool nothing_read, unsigned options) {
    if (is_quoted(state) && (options & CSV_STRICT_QUOTES) != 0) {
        return AtEnd::RefuseOpenQuote;
    }
    return nothing_read ? AtEnd::NoRow : AtEnd::EndRow;
}

// CSV_STRICT_FIELD_COUNT: a complete row whose count differs from the first
// row's (0 while no row is complete) is refused.
constexpr bool refuses_field_count(int count, int expected, unsigned options) {
    return (options & CSV_STRICT_FIELD_COUNT) != 0 && expected != 0 && count != expected;
}

// CSV_SKIP_BOM drops these bytes at the very start of the input.
inline constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

} // namespace csv::rules
