// The row reader: turns the bytes of a file or a text into rows of fields.
//
// The rules are in rules.h. The driver `RowReader::read` scans for the next
// byte that may change the state (the bulk scanner skips runs that can only
// be stored), steps the machine on it through `transition` and acts; its fast
// paths take their steps from `transition` at compile time (rules::fast), and
// over the StepScanner it takes no fast path at all. Storage (in-place runs,
// the scratch buffer, the hand-over of huge fields) is in field_storage.*,
// the two sources, the rewinding and the counts behind the positions in
// reader_input.h, the reads of each source in read_row.h.
//
// What is checked by tests rather than derived, and so must be looked at by
// hand when a rule changes:
//   [ ] the scanners' stop sets (scanner_portable.h, scanner_sse2.h) and the
//       view's structural index (structural_index.h): tests/test_rules.cpp
//       checks them over every state and byte, and fails on a drift;
//   [ ] the literal reference reader, tests/reference_reader.cpp, which is
//       the independent oracle and so must be changed by hand;
//   [ ] the case table, tests/reader_cases.h, and the fuzz seed corpus
//       (fuzz/make_corpus.cpp, then `fuzz/run.sh corpus`);
//   [ ] a rule beside `transition` that a whole row can meet must stop the
//       block reader's early read (`read_view_in_blocks`), as the byte-order
//       mark and a refused field count do;
//   [ ] the mutants in tests/mutation/run.sh, which are keyed on rules.h's
//       text: a new branch or class rule gets its own.
#pragma once

#include "csv_internal.h"
#include "field_storage.h"
#include "reader_input.h"
#include "row_view_storage.h"
#include "rules.h"
#include "scanner_portable.h"
#include "structural_index.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace csv::reading {

using namespace csv::rules;

// ------------------------------------------------------- every read's books

// Long unquoted fields go faster through the bulk scanner than through the
// view's block reader, which looks at every byte's class: after a row of more
// input than this, the next row is read the general way, unless the block
// reader read most of the row's bytes as blocks inside quoted fields (which
// it reads faster than the bulk scanner).
constexpr long long kLongRow = 2048;

// The view's rows go through the parser's block reader where it takes them
// (tests set the general reader against it with kernels that have none).
template <class Scanner, class Storage>
constexpr bool kReadsInBlocks = std::is_same_v<Storage, ViewRows> &&Scanner::kSkipsRuns;
// And CsvParser_getRow's, copied out of the view's storage.
template <class Scanner, class Storage>
constexpr bool kReadsOwnedInBlocks = std::is_same_v<Storage, OwnedRows> &&Scanner::kSkipsRuns;

// A read begins: where its row starts.
template <class Input> void begin_read(ParserBlock &block, const Input &in) {
    block.positions.open_at_end = false;
    block.positions.row_start = {in.offset_of(in.p), in.row_line(),
                                 block.positions.rows_finished + 1};
}

// Whether CSV_STRICT_FIELD_COUNT refuses a complete row of `count` fields.
inline bool refuses_row_of(const ParserBlock &block, int count) {
    const int expected = block.expected_fields == 0 ? count : block.expected_fields;
    return refuses_field_count(count, expected, block.options);
}

// A complete row of `count` fields, read up to `in.p`: committed and
// counted, unless CSV_STRICT_FIELD_COUNT refuses it (false, nothing changed).
// `taken`: the row the view's readers took, or null for the general reader's.
template <class Storage, class Input>
bool accept_row(ParserBlock &block, Input &in, int count, const csv::ViewBlockRow *taken) {
    if (refuses_row_of(block, count)) {
        return false;
    }
    block.expected_fields = block.expected_fields == 0 ? count : block.expected_fields;
    in.commit();
    block.positions.rows_finished++;
    // Both storages: a long row sends the next to the general reader, and a
    // short one back to the view's readers, whichever read it; but not a row
    // the block reader read mostly inside quotes, nor one the general reader
    // read only because it ran past the window, unless it is longer than an
    // index holds (the next one may well fit in the next window, unless rows
    // are that long).
    csv::RowView &view = block.view;
    const long long length = in.offset_of(in.p) - block.positions.row_start.byte;
    if (taken != nullptr) {
        view.long_rows =
            length > kLongRow && taken->quoted_bytes * 2 < static_cast<unsigned long long>(length);
    } else {
        view.long_rows =
            length > kLongRow && (view.long_rows || !view.past_window ||
                                  length > static_cast<long long>(structural_index::kIndexWindow));
    }
    return true;
}

// The view's block reader and structural index for this parser, each null
// where it does not run: kernels without one, a delimiter they do not model,
// or (the index) no memory for it.
struct WholeRowReaders {
    csv::ViewBlockReader blocks;
    csv::ViewBlockReader indexed;
};

inline WholeRowReaders whole_row_readers_for(ParserBlock &block) {
    if (!accepts_delimiter(static_cast<unsigned char>(block.record.delimiter))) {
        return {nullptr, nullptr};
    }
    csv::ViewBlockReader indexed = block.kernels->read_view_indexed;
    // The index's storage is had with the view's first read, so that the
    // view allocates nothing once its buffers have grown.
    if (indexed != nullptr && !structural_index::have_index_storage(block.view.index)) {
        indexed = nullptr;
    }
    return {block.kernels->read_view_block, indexed};
}

// How take_whole_row calls the kernels' block reader: through its pointer,
// or, in a read built for the block reader's instruction set
// (read_view_row_avx2), inlined: `Blocks::read`.
struct BlocksByPointer {
    static constexpr bool kInline = false;
};

// The row at in.p taken whole into the view's storage, nothing committed:
// false where the readers decline it (see read_view_in_blocks).
template <class Blocks, class Input>
[[gnu::always_inline]] inline bool take_whole_row(ParserBlock &block, Input &in,
                                                  csv::ViewBlockRow &taken) {
    csv::RowView &view = block.view;
    const WholeRowReaders readers = whole_row_readers_for(block);
    if (readers.blocks == nullptr && readers.indexed == nullptr) {
        return false;
    }
    if (in.p == in.end || view.long_rows ||
        ((block.options & CSV_SKIP_BOM) != 0 && in.offset_of(in.p) == 0)) {
        return false;
    }
    if (!csv::begin_view_row(view)) {
        return false;
    }
    begin_read(block, in);
    const auto delimiter = static_cast<unsigned char>(block.record.delimiter);
    const csv::StructuralIndex &index = view.index;
    bool took = false;
    if (readers.indexed != nullptr && index.next_row == in.p) {
        took = readers.indexed(view, in.p, in.end, delimiter, taken); // the index goes on
    }
    if (!took && readers.blocks != nullptr) {
        if constexpr (Blocks::kInline) {
            took = Blocks::read(view, in.p, in.end, delimiter, taken);
        } else {
            took = readers.blocks(view, in.p, in.end, delimiter, taken);
        }
    }
    if (!took && readers.blocks != nullptr && taken.past_window) {
        view.past_window = true; // and so would the index
        return false;
    }
    if (!took && readers.indexed != nullptr) {
        took = readers.indexed(view, in.p, in.end, delimiter, taken); // indexed from this row
    }
    return took;
}

// A view row taken whole from the window as a read begins, with no general
// reader set up: most rows of most inputs. The block reader reads a row in
// one pass over its blocks; where it declines one (a quote after data, a lone
// CR, a NUL), the structural index is built from that row and gives the rows
// of the window up to its end, the block reader's again after that. Null,
// with nothing taken, where both decline the row or a rule beside them has a
// say (the byte-order mark, a field count refused, the long rows) or the
// window is empty (a stream read one getc at a time, or at the end of its
// buffer); the general reader then reads the row.
template <class Blocks, class Input>
[[gnu::always_inline]] inline CsvRow *read_view_in_blocks(ParserBlock &block, Input &in) {
    csv::RowView &view = block.view;
    csv::ViewBlockRow taken;
    if (!take_whole_row<Blocks>(block, in, taken)) {
        return nullptr;
    }
    const unsigned char *const start = in.p;
    in.p = taken.next;
    if (!accept_row<ViewRows>(block, in, taken.fields, &taken)) {
        in.p = start;
        return nullptr;
    }
    view.bytes_used = taken.used;
    return &view.row;
}

// CsvParser_getRow's row taken whole by the view's readers, as
// read_view_in_blocks takes it, then copied out of the view's storage into
// an owned row. Null where they decline it or the field count is refused
// (the general reader then reads it and tells why), or where memory runs
// out: then `out_of_memory` is set, with the error text, and nothing of the
// row is taken, so that a retry reads it again.
template <class Blocks, class Input>
[[gnu::always_inline]] inline CsvRow *read_owned_in_blocks(ParserBlock &block, Input &in,
                                                           bool &out_of_memory) {
    csv::ViewBlockRow taken;
    if (!take_whole_row<Blocks>(block, in, taken)) {
        return nullptr;
    }
    if (refuses_row_of(block, taken.fields)) {
        return nullptr;
    }
    block.view.bytes_used = taken.used;
    CsvRow *row = csv::copy_view_row(block.view);
    if (row == nullptr) {
        block.positions.open_at_end = false;
        _CsvParser_setErrorMessage(&block.record, csv::kOutOfMemory);
        out_of_memory = true;
        return nullptr;
    }
    in.p = taken.next;
    accept_row<ViewRows>(block, in, taken.fields, &taken); // the count was checked above
    return row;
}

// ------------------------------------------------------------ the reader

enum class Failure { OutOfMemory, TooManyFields };

// Over a bulk scanner, and a storage that builds either an owned row
// (OwnedRows) or the parser's row view (ViewRows).
template <class Scanner, class Storage> class RowReader {
  public:
    static constexpr bool kBuildsOwnedRows = std::is_same_v<Storage, OwnedRows>;

    explicit RowReader(ParserBlock &block)
        : block_(block), field_(block), row_(block),
          delimiter_(static_cast<unsigned char>(block.record.delimiter)),
          classes_(block.byte_classes), scanner_(delimiter_) {}

    // One row, or null with the error text set.
    template <class Input> CsvRow *read(Input &in);
    // The same, inlined into its caller: what the owned rows' reads take,
    // whose short rows are mostly their set-up. The view's reads measure
    // faster with it apart.
    template <class Input> [[gnu::always_inline]] CsvRow *read_inlined(Input &in);

  private:
    ByteClass class_of(unsigned char c) const { return classes_[c]; }

    // What a step that keeps the reader in the field does with its byte;
    // false when memory runs out.
    [[gnu::always_inline]] bool act_within_field(Action action, const unsigned char *byte) {
        switch (action) {
        case Action::Store:
            return field_.store(byte, 1);
        case Action::StoreNul:
            return field_.store_nul(byte);
        case Action::OpenQuote:
            opens_quotes(byte);
            return true;
        default:
            return true;
        }
    }

    // Where a field ends at `stop` outside quotes: the delimiter or line feed
    // there, or the line feed of a CR LF pair (the CR is dropped); else null.
    const unsigned char *terminator_at(const unsigned char *stop, const unsigned char *end) const {
        if (stop == end) {
            return nullptr;
        }
        if (*stop == delimiter_ || *stop == '\n') {
            return stop;
        }
        if (*stop == '\r' && end - stop >= 2 && stop[1] == '\n') {
            return stop + 1;
        }
        return nullptr;
    }

    // The first byte at or after `p` that may change the state.
    template <class Input> const unsigned char *scan(State state, Input &in) {
        return is_quoted(state) ? scanner_.quoted(in.p, in.end) : scanner_.unquoted(in.p, in.end);
    }

    template <class Input> size_t take_byte_order_mark(Input &in);
    // Records where the last opening quote lies in the input, while its byte
    // is still in the window (a text's line is counted when asked for).
    template <class Input> void note_open_quote(Input &in) {
        if (open_quote_at_ != nullptr) {
            long long line = 0;
            if constexpr (!Input::kCountsLinesLater) {
                line = in.line_of(open_quote_at_);
            }
            block_.positions.open_quote = {in.offset_of(open_quote_at_), line,
                                           block_.positions.row_start.row};
            open_quote_at_ = nullptr;
        }
    }
    // The byte at `quote` opens a quoted section, which may be open at the
    // end of the input; its position is worked out only if it is needed.
    void opens_quotes(const unsigned char *quote) { open_quote_at_ = quote; }
    // The line of a position for an error text, counted now if need be.
    template <class Input> long long line_of(Input &in, CsvPosition &position) {
        if (position.line == 0) {
            if constexpr (Input::kCountsLinesLater) {
                position.line = csv::line_at(block_, position.byte);
            } else {
                in.count_earlier_calls(); // gives the row's line
            }
        }
        return position.line;
    }
    template <class Input> bool finish_field(Input &in, Action end, CsvRow *&result);
    template <class Input> bool end_field(Input &in, State state, Action end, CsvRow *&result);
    template <class Input> CsvRow *complete_row(Input &in);
    template <class Input> CsvRow *refuse(Input &in, const char *text);
    template <class Input> CsvRow *fail(Input &in, Failure failure);

    ParserBlock &block_;
    typename Storage::Field field_;
    typename Storage::Row row_;
    const unsigned char delimiter_;
    const ByteClasses &classes_;
    Scanner scanner_;
    const unsigned char *open_quote_at_ = nullptr; // the last opening quote, not yet noted
};

// A field has been added to the row by an EndField or EndRow action. The row
// is complete at EndRow; otherwise the array must have room for the next
// field. True when the call is over, with `result` the row or null.
template <class Scanner, class Storage>
template <class Input>
[[gnu::always_inline]] inline bool RowReader<Scanner, Storage>::finish_field(Input &in, Action end,
                                                                             CsvRow *&result) {
    if (end == Action::EndRow) {
        result = complete_row(in);
        return true;
    }
    if (row_.full()) {
        result = fail(in, Failure::TooManyFields);
        return true;
    }
    if (!row_.make_room()) {
        result = fail(in, Failure::OutOfMemory);
        return true;
    }
    return false;
}

// The field read in `state` ends at an EndField or EndRow action: its text
// goes into the row. True when the call is over, with `result` the row or null.
template <class Scanner, class Storage>
template <class Input>
[[gnu::always_inline]] inline bool
RowReader<Scanner, Storage>::end_field(Input &in, State state, Action end, CsvRow *&result) {
    char *text = field_.take_text(after_quote(state));
    if (text == nullptr) {
        result = fail(in, Failure::OutOfMemory);
        return true;
    }
    row_.add(text);
    return finish_field(in, end, result);
}

// CSV_SKIP_BOM, at the very start of the input: takes the bytes of the mark
// that are there, and says how many (3: the whole mark, dropped).
template <class Scanner, class Storage>
template <class Input>
size_t RowReader<Scanner, Storage>::take_byte_order_mark(Input &in) {
    size_t matched = 0;
    while (matched < sizeof kByteOrderMark) {
        if (in.p == in.end && !in.refill()) {
            break;
        }
        if (*in.p != kByteOrderMark[matched]) {
            break;
        }
        ++in.p;
        ++matched;
    }
    return matched;
}

// The row is complete: handed over, or refused by CSV_STRICT_FIELD_COUNT.
// Either way it is consumed and counted.
template <class Scanner, class Storage>
template <class Input>
CsvRow *RowReader<Scanner, Storage>::complete_row(Input &in) {
    const int count = row_.count();
    if (!accept_row<Storage>(block_, in, count, nullptr)) {
        char text[160];
        snprintf(text, sizeof text, CSV_ERROR_FIELD_COUNT_FORMAT, block_.positions.row_start.row,
                 count, block_.expected_fields, line_of(in, block_.positions.row_start));
        return refuse(in, text);
    }
    return row_.take();
}

// A row refused by a strict option: consumed and counted, with `text` as the
// error. When even the text cannot be stored, it is a failure for lack of
// memory like any other, and the row is read again.
template <class Scanner, class Storage>
template <class Input>
CsvRow *RowReader<Scanner, Storage>::refuse(Input &in, const char *text) {
    _CsvParser_setErrorMessage(&block_.record, text);
    if (block_.record.errorMessage == csv::kOutOfMemory) {
        return fail(in, Failure::OutOfMemory);
    }
    in.commit();
    block_.positions.rows_finished++;
    return nullptr;
}

template <class Scanner, class Storage>
template <class Input>
CsvRow *RowReader<Scanner, Storage>::fail(Input &in, Failure failure) {
    block_.positions.open_at_end = false;
    if (failure == Failure::OutOfMemory) {
        in.rewind_row();
    }
    _CsvParser_setErrorMessage(&block_.record, failure == Failure::TooManyFields
                                                   ? CSV_ERROR_TOO_MANY_FIELDS
                                                   : csv::kOutOfMemory);
    return nullptr;
}

template <class Scanner, class Storage>
template <class Input>
CsvRow *RowReader<Scanner, Storage>::read(Input &in) {
    return read_inlined(in);
}

template <class Scanner, class Storage>
template <class Input>
[[gnu::always_inline]] inline CsvRow *RowReader<Scanner, Storage>::read_inlined(Input &in) {
    begin_read(block_, in);
    State state = State::StartOfField;
    if (!row_.start()) {
        return fail(in, Failure::OutOfMemory);
    }
    CsvRow *result;
    if ((block_.options & CSV_SKIP_BOM) != 0 && block_.positions.row_start.byte == 0) {
        const size_t matched = take_byte_order_mark(in);
        if (in.failed()) {
            return nullptr;
        }
        if (matched == sizeof kByteOrderMark) {
            block_.positions.row_start.byte = in.offset_of(in.p); // the row begins after it
        }
        // A mark that breaks off is read by the rules like any bytes, from the
        // constant since the window may have moved on. Its bytes are neither
        // quotes nor line feeds: each is data or, as the delimiter, a field end.
        for (size_t i = 0; i < matched && matched < sizeof kByteOrderMark; ++i) {
            const unsigned char *byte = &kByteOrderMark[i];
            const Step step = transition(state, class_of(*byte));
            if (step.action == Action::EndField) {
                if (end_field(in, state, step.action, result)) {
                    return result;
                }
            } else if (!field_.store(byte, 1)) {
                return fail(in, Failure::OutOfMemory);
            }
            state = step.next;
        }
    }
    for (;;) {
        if (in.p == in.end) {
            if (Input::kWindowMoves) {
                note_open_quote(in);
                if (!field_.before_window_moves()) {
                    return fail(in, Failure::OutOfMemory);
                }
            }
            if (!in.refill()) {
                break;
            }
            scanner_.forget();
        }
        if constexpr (Scanner::kSkipsRuns) {
            if (fast::kFieldEnds && state == State::StartOfField && *in.p != '"' &&
                field_.length() == 0) {
                // At the start of a field that is not quoted: the plain fields
                // that end in the window, one after another, as the steps take
                // them (Store..., a CR before the line feed discarded, then
                // EndField or EndRow), with the position in a register. Whatever
                // else comes (a quote, another CR, NUL, the window's end) is left
                // to the steps below, at the start of its field.
                const unsigned char *p = in.p;
                const unsigned char *const end = in.end;
                for (;;) {
                    const unsigned char *stop = scanner_.unquoted(p, end);
                    const unsigned char *terminator = terminator_at(stop, end);
                    if (terminator == nullptr) {
                        break;
                    }
                    char *text = field_.copy_of_run(p, static_cast<size_t>(stop - p),
                                                    static_cast<size_t>(end - p));
                    if (text == nullptr) {
                        in.p = p;
                        return fail(in, Failure::OutOfMemory);
                    }
                    row_.add(text);
                    in.p = terminator + 1;
                    if (finish_field(in, *terminator == '\n' ? Action::EndRow : Action::EndField,
                                     result)) {
                        return result;
                    }
                    p = terminator + 1;
                    if (p == end || *p == '"') {
                        break;
                    }
                }
                in.p = p;
                if (in.p == in.end) {
                    continue;
                }
            }
            if (within_field(fast::kOpeningQuote) && state == State::StartOfField && *in.p == '"') {
                // At the start of a field, on its opening quote: its step,
                // taken before the scan so that a short quoted field costs one
                // scan, as a plain one.
                if (!act_within_field(fast::kOpeningQuote.action, in.p++)) {
                    return fail(in, Failure::OutOfMemory);
                }
                state = fast::kOpeningQuote.next;
                if (in.p == in.end) {
                    continue;
                }
            } else if (within_field(fast::kSecondQuote) && state == State::QuoteInField &&
                       *in.p == '"') {
                // The second quote of a pair, taken at once, as the opening
                // quote is.
                if (!act_within_field(fast::kSecondQuote.action, in.p++)) {
                    return fail(in, Failure::OutOfMemory);
                }
                state = fast::kSecondQuote.next;
                if (in.p == in.end) {
                    continue;
                }
            }

            // Scan.
            const unsigned char *stop = scan(state, in);
            const unsigned char *end_of_field = nullptr;
            if (fast::kFieldEnds && state == State::StartOfField) {
                end_of_field = terminator_at(stop, in.end);
            } else if (is_quoted(state)) {
                // On a quote inside quotes: a closing one right before a
                // terminator ends the field below; a doubled one (the run and
                // one quote are data, the second quote reopens the section) is
                // taken here, and so is each one that follows in the field,
                // a scan and a store each, the last scan's stop then read on
                // below as the first one would be.
                while (stop != in.end && *stop == '"') {
                    if (fast::kFieldEnds && fast::kClosingQuotes) {
                        end_of_field = terminator_at(stop + 1, in.end);
                    }
                    if (!fast::kDoubledQuotes || end_of_field != nullptr || in.end - stop < 2 ||
                        stop[1] != '"') {
                        break;
                    }
                    if (!field_.store(in.p, static_cast<size_t>(stop + 1 - in.p))) {
                        return fail(in, Failure::OutOfMemory);
                    }
                    opens_quotes(stop + 1);
                    in.p = stop + 2;
                    state = fast::kQuoteAfterQuote.next;
                    if (in.p == in.end) {
                        break;
                    }
                    stop = scanner_.quoted(in.p, in.end);
                }
                if (in.p == in.end) {
                    continue;
                }
            }
            if (end_of_field != nullptr) {
                // The scanner stopped on a terminator outside quotes, or inside
                // quotes on a quote right before one (stored, then dropped as the
                // byte before the terminator). A field that lies in one piece, at
                // the start of a field or after its opening quote, is copied once.
                char *text;
                const size_t n = static_cast<size_t>(stop - in.p);
                if (field_.length() == 0) {
                    text = field_.copy_of_run(in.p, n, static_cast<size_t>(in.end - in.p));
                } else {
                    if (n > 0 && !field_.store(in.p, n)) {
                        return fail(in, Failure::OutOfMemory);
                    }
                    text = field_.take_text(false);
                }
                if (text == nullptr) {
                    return fail(in, Failure::OutOfMemory);
                }
                row_.add(text);
                in.p = end_of_field + 1;
                state = State::StartOfField;
                if (finish_field(in, *end_of_field == '\n' ? Action::EndRow : Action::EndField,
                                 result)) {
                    return result;
                }
                continue;
            }
            if (stop != in.p) {
                if (!field_.store(in.p, static_cast<size_t>(stop - in.p))) {
                    return fail(in, Failure::OutOfMemory);
                }
                state = after_run(state);
                in.p = stop;
                if (stop == in.end) {
                    continue;
                }
            }
        }

        // Step.
        const unsigned char c = *in.p;
        if (c == 0 && !Input::kNulIsData) {
            break; // the text's terminator: the end of the input
        }
        const Step step = transition(state, class_of(c));
        const unsigned char *byte = in.p++;

        // Act.
        if (within_field(step)) {
            if (!act_within_field(step.action, byte)) {
                return fail(in, Failure::OutOfMemory);
            }
        } else if (end_field(in, state, step.action, result)) {
            return result;
        }
        state = step.next;
    }

    if (in.failed()) {
        return nullptr;
    }
    block_.positions.open_at_end = is_quoted(state);
    note_open_quote(in);
    switch (at_end_of_input(state, field_.length() == 0 && row_.count() == 0, block_.options)) {
    case AtEnd::NoRow:
        // The bytes the read took (CRs, a lone opening quote) make no row:
        // the next row would begin at the end of the input.
        block_.positions.row_start = {in.offset_of(in.p), 0, block_.positions.row_start.row};
        in.commit();
        _CsvParser_setErrorMessage(&block_.record, CSV_ERROR_REACHED_EOF);
        return nullptr;
    case AtEnd::RefuseOpenQuote: {
        char text[160];
        snprintf(text, sizeof text, CSV_ERROR_UNTERMINATED_QUOTE_FORMAT,
                 line_of(in, block_.positions.open_quote), block_.positions.open_quote.byte);
        return refuse(in, text);
    }
    case AtEnd::EndRow:
        break;
    }
    char *text = field_.take_text(after_quote(state));
    if (text == nullptr) {
        return fail(in, Failure::OutOfMemory);
    }
    row_.add(text);
    return complete_row(in);
}

} // namespace csv::reading
