// The row reader: turns the bytes of a file or a text into rows of fields.
//
// The quoting rules live in `transition` alone: a state of the field being
// read and the class of one byte give the next state and what to do with the
// byte. The driver `RowReader::read` scans for the next byte that may change
// the state (the bulk scanner skips runs that can only be stored), steps the
// machine on it and acts. Storage (in-place runs, the scratch buffer, the
// hand-over of huge fields) is in field_storage.*, the two sources, the
// rewinding and the counts behind the positions in reader_input.h. The
// options are rules beside `transition`: `at_end_of_input` and
// `refuses_field_count`; the byte-order mark is checked before the first byte.
//
// A change of the rules must touch, in step:
//   [ ] `transition` and, if a state is added, `State` (keep its order: the
//       predicates below compare ranges of it);
//   [ ] the scanner sets in src/scanner_portable.h and src/scanner_sse2.h:
//       every byte that `transition` treats other than "store, and leave a
//       quote run" must stop the scanner in each state it matters in;
//   [ ] the fast paths in `RowReader::read`, which assume what `transition`
//       does with a field that lies in one piece;
//   [ ] the view's block reader, src/view_blocks.cpp, which reads whole rows
//       from bit masks by the same rules and declines the bytes it does not
//       model (a lone CR, NUL, a quote after data outside quotes); most view
//       rows come through it before any reader is set up
//       (`read_view_in_blocks`), so a rule beside `transition` that a whole
//       row can meet must stop it there too (as the byte-order mark does);
//   [ ] the positions: every entry into quotes is an OpenQuote, also on the
//       fast paths (the opening quote, the doubled quote inside quotes); lines
//       are counted in bulk by the inputs, so no rule counts them;
//   [ ] the literal reference reader, tests/reference_reader.cpp;
//   [ ] the case table, tests/reader_cases.h;
//   [ ] the fuzz seed corpus: fuzz/make_corpus.cpp, then `fuzz/run.sh corpus`.
#include "csv_internal.h"
#include "field_storage.h"
#include "reader_input.h"
#include "row_view_storage.h"
#include "rules.h"
#include "scanner_sse2.h"
#include "scanner_step.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <type_traits>

using csv::OwnedRows;
using csv::ParserBlock;
using csv::StreamInput;
using csv::TextInput;
using csv::ViewRows;

namespace {

using namespace csv::rules;

// ------------------------------------------------------- every read's books

// Long fields go faster through the bulk scanner than through the view's
// block reader, which looks at every byte's class: after a row of more input
// than this, the next row is read the general way.
constexpr long long kLongRow = 2048;

// The view's rows go through the parser's block reader where it takes them
// (tests set the general reader against it with kernels that have none).
template <class Scanner, class Storage>
constexpr bool kReadsInBlocks = std::is_same_v<Storage, ViewRows> &&Scanner::kSkipsRuns;

// A read begins: where its row starts.
template <class Input> void begin_read(ParserBlock &block, const Input &in) {
    block.open_at_end = false;
    block.row_start = {in.offset_of(in.p), in.row_line(), block.rows_finished + 1};
}

// A complete row of `count` fields, read up to `in.p`: committed and
// counted, unless CSV_STRICT_FIELD_COUNT refuses it (false, nothing changed).
template <class Storage, class Input> bool accept_row(ParserBlock &block, Input &in, int count) {
    const int expected = block.expected_fields == 0 ? count : block.expected_fields;
    if (refuses_field_count(count, expected, block.options)) {
        return false;
    }
    block.expected_fields = expected;
    in.commit();
    block.rows_finished++;
    if constexpr (std::is_same_v<Storage, ViewRows>) {
        block.view.long_rows = in.offset_of(in.p) - block.row_start.byte > kLongRow;
    }
    return true;
}

// The view's block reader for this parser, or null where it does not run:
// kernels without one (the tests'), a delimiter it does not model.
csv::ViewBlockReader block_reader_for(const ParserBlock &block) {
    const char delimiter = block.record.delimiter;
    return delimiter == '"' || delimiter == '\n' || delimiter == '\r'
               ? nullptr
               : block.kernels->read_view_block;
}

// A view row that the block reader takes whole from the window as a read
// begins, with no general reader set up: most rows of most inputs. Null, with
// nothing taken, where it declines the row or a rule beside it has a say (the
// byte-order mark, a field count refused, the long rows) or the window is
// empty (a stream read one getc at a time, or at the end of its buffer); the
// general reader then reads the row.
template <class Input> CsvRow *read_view_in_blocks(ParserBlock &block, Input &in) {
    csv::RowView &view = block.view;
    if (in.p == in.end || view.long_rows ||
        ((block.options & CSV_SKIP_BOM) != 0 && in.offset_of(in.p) == 0)) {
        return nullptr;
    }
    const csv::ViewBlockReader reader = block_reader_for(block);
    if (reader == nullptr || !csv::begin_view_row(view)) {
        return nullptr;
    }
    begin_read(block, in);
    csv::ViewBlockRow taken;
    const auto delimiter = static_cast<unsigned char>(block.record.delimiter);
    if (!reader(view, in.p, in.end, delimiter, taken)) {
        return nullptr;
    }
    const unsigned char *const start = in.p;
    in.p = taken.next;
    if (!accept_row<ViewRows>(block, in, taken.fields)) {
        in.p = start;
        return nullptr;
    }
    view.bytes_used = taken.used;
    return &view.row;
}

// ------------------------------------------------------------ the reader

enum class Failure { OutOfMemory, TooManyFields };

// Over a bulk scanner, and a storage that builds either an owned row
// (OwnedRows) or the parser's row view (ViewRows).
template <class Scanner, class Storage> class RowReader {
  public:
    explicit RowReader(ParserBlock &block)
        : block_(block), field_(block), row_(block),
          delimiter_(static_cast<unsigned char>(block.record.delimiter)),
          classes_(csv::byte_classes_of(block)), scanner_(delimiter_) {}

    // One row, or null with the error text set.
    template <class Input> CsvRow *read(Input &in);

  private:
    ByteClass class_of(unsigned char c) const { return classes_[c]; }

    // What a step that keeps the reader in the field does with its byte;
    // false when memory runs out.
    bool act_within_field(Action action, const unsigned char *byte) {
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
            block_.open_quote = {in.offset_of(open_quote_at_), line, block_.row_start.row};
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
    if (!accept_row<Storage>(block_, in, count)) {
        char text[160];
        snprintf(text, sizeof text, CSV_ERROR_FIELD_COUNT_FORMAT, block_.row_start.row, count,
                 block_.expected_fields, line_of(in, block_.row_start));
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
    block_.rows_finished++;
    return nullptr;
}

template <class Scanner, class Storage>
template <class Input>
CsvRow *RowReader<Scanner, Storage>::fail(Input &in, Failure failure) {
    block_.open_at_end = false;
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
    begin_read(block_, in);
    State state = State::StartOfField;
    if (!row_.start()) {
        return fail(in, Failure::OutOfMemory);
    }
    CsvRow *result;
    if ((block_.options & CSV_SKIP_BOM) != 0 && block_.row_start.byte == 0) {
        const size_t matched = take_byte_order_mark(in);
        if (in.failed()) {
            return nullptr;
        }
        if (matched == sizeof kByteOrderMark) {
            block_.row_start.byte = in.offset_of(in.p); // the row begins after it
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
            } else if (is_quoted(state) && stop != in.end && *stop == '"') {
                if (fast::kFieldEnds && fast::kClosingQuotes) {
                    end_of_field = terminator_at(stop + 1, in.end);
                }
                if (fast::kDoubledQuotes && end_of_field == nullptr && in.end - stop >= 2 &&
                    stop[1] == '"') {
                    // Inside quotes, a doubled quote: the run and one quote are
                    // data and the second quote reopens the section.
                    if (!field_.store(in.p, static_cast<size_t>(stop + 1 - in.p))) {
                        return fail(in, Failure::OutOfMemory);
                    }
                    opens_quotes(stop + 1);
                    in.p = stop + 2;
                    state = fast::kQuoteAfterQuote.next;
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
    block_.open_at_end = is_quoted(state);
    note_open_quote(in);
    switch (at_end_of_input(state, field_.length() == 0 && row_.count() == 0, block_.options)) {
    case AtEnd::NoRow:
        // The bytes the read took (CRs, a lone opening quote) make no row:
        // the next row would begin at the end of the input.
        block_.row_start = {in.offset_of(in.p), 0, block_.row_start.row};
        in.commit();
        _CsvParser_setErrorMessage(&block_.record, CSV_ERROR_REACHED_EOF);
        return nullptr;
    case AtEnd::RefuseOpenQuote: {
        char text[160];
        snprintf(text, sizeof text, CSV_ERROR_UNTERMINATED_QUOTE_FORMAT,
                 line_of(in, block_.open_quote), block_.open_quote.byte);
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

// ------------------------------------------------------- opening a source

bool report(CsvParser *parser, const char *text) {
    _CsvParser_setErrorMessage(parser, text);
    return false;
}

bool open_input(ParserBlock &block) {
    CsvParser *parser = &block.record;
    errno = 0;
    FILE *file = fopen(parser->sourcePath, "r");
    if (file == nullptr) {
        csv::set_error_with_reason(parser, CSV_ERROR_OPENING_FORMAT, errno);
        return false;
    }
    // fopen accepts a directory; reading it would then fail. Refuse it here.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(file);
        csv::set_error_with_reason(parser, CSV_ERROR_OPENING_FORMAT, EISDIR);
        return false;
    }
    // A larger stream buffer means fewer read calls; the default stays if
    // the buffer cannot be had.
    constexpr size_t kStreamBufferSize = size_t{64} * 1024;
    if (block.stream_buffer == nullptr) {
        block.stream_buffer = static_cast<char *>(malloc(kStreamBufferSize));
    }
    if (block.stream_buffer != nullptr) {
        setvbuf(file, block.stream_buffer, _IOFBF, kStreamBufferSize);
    }
    parser->inputFile = file;
    return true;
}

// Every check before a row can be read passes, and the input is open.
inline bool input_is_ready(const ParserBlock &block) {
    const CsvParser &parser = block.record;
    if (parser.delimiter == 0) {
        return false;
    }
    return parser.fromString ? parser.sourceText != nullptr && block.text_length <= INT_MAX
                             : parser.sourcePath != nullptr && parser.inputFile != nullptr;
}

// The checks before a row can be read, in the order they are reported, and
// the file opened on the first read.
[[gnu::noinline]] bool check_and_open_input(ParserBlock &block) {
    CsvParser *parser = &block.record;
    if (!parser->fromString && parser->sourcePath == nullptr) {
        return report(parser, CSV_ERROR_NULL_PATH);
    }
    if (parser->fromString && parser->sourceText == nullptr) {
        return report(parser, CSV_ERROR_NULL_TEXT);
    }
    if (parser->delimiter == 0) {
        return report(parser, CSV_ERROR_DELIMITER);
    }
    if (parser->fromString && block.text_length > static_cast<size_t>(INT_MAX)) {
        return report(parser, CSV_ERROR_TEXT_TOO_LONG);
    }
    if (!parser->fromString && parser->inputFile == nullptr) {
        return open_input(block);
    }
    return true;
}

// Whether a row can be read: most reads ask only the first question.
inline bool ready_to_read(ParserBlock &block) {
    return input_is_ready(block) || check_and_open_input(block);
}

// The rest of the text, from where the last read ended.
TextInput text_input_of(ParserBlock &block) {
    CsvParser *parser = &block.record;
    size_t position =
        parser->textPosition < 0 ? block.text_length : static_cast<size_t>(parser->textPosition);
    if (position > block.text_length) {
        position = block.text_length;
    }
    const auto *base = reinterpret_cast<const unsigned char *>(parser->sourceText);
    return TextInput{parser, base, base + position, base + block.text_length};
}

template <class Scanner, class Storage> CsvRow *read_text_row(ParserBlock &block) {
    TextInput in = text_input_of(block);
    RowReader<Scanner, Storage> reader(block);
    CsvRow *row = reader.read(in);
    in.account(block);
    return row;
}

template <class Scanner, class Storage> CsvRow *read_stream_row(ParserBlock &block) {
    CsvParser *parser = &block.record;
    if (block.read_failed) {
        csv::set_error_with_reason(parser, CSV_ERROR_READING_FORMAT, block.read_errno);
        return nullptr;
    }
    StreamInput in(block);
    CsvRow *row;
    {
        RowReader<Scanner, Storage> reader(block);
        row = reader.read(in);
    }
    if (in.failed()) {
        // Where the stream can seek, the row is put back and a retry reads it
        // whole; elsewhere its first part is gone, and the failure is final
        // rather than the rest of the row read as a row.
        if (!in.rewind_row()) {
            block.read_failed = true;
            block.read_errno = in.read_errno;
        }
        csv::set_error_with_reason(parser, CSV_ERROR_READING_FORMAT, in.read_errno);
    }
    in.account(); // what the call took and did not put back
    return row;
}

// A view row that the block reader takes whole from the window of an input
// that is ready: without the general reader's set-up, and with nothing
// changed when it declines.
CsvRow *read_view_quickly(ParserBlock &block) {
    if (block.record.fromString) {
        TextInput in = text_input_of(block);
        CsvRow *row = read_view_in_blocks(block, in);
        if (row != nullptr) {
            in.account(block);
        }
        return row;
    }
    if (block.read_failed) {
        return nullptr;
    }
    StreamInput in(block);
    CsvRow *row = read_view_in_blocks(block, in);
    if (row != nullptr) {
        in.account();
    }
    return row;
}

// Aligned to a cache line, so that the place of its loops in the line (which
// the branch predictors and the decoders feel) does not move with every change
// of the code before it in the library.
template <class Scanner, class Storage = OwnedRows>
[[gnu::aligned(64)]] CsvRow *read_row(CsvParser *parser) {
    if (parser == nullptr) {
        return nullptr;
    }
    ParserBlock &block = csv::block_of(parser);
    block.view.handed_out = false; // any read ends the view row's life
    if (!ready_to_read(block)) {
        return nullptr;
    }
    block.reading_started = true; // the options stay as they are from here on
    if constexpr (kReadsInBlocks<Scanner, Storage>) {
        if (CsvRow *row = read_view_quickly(block)) {
            block.view.handed_out = true;
            return row;
        }
    }
    CsvRow *row = parser->fromString ? read_text_row<Scanner, Storage>(block)
                                     : read_stream_row<Scanner, Storage>(block);
    if constexpr (std::is_same_v<Storage, ViewRows>) {
        block.view.handed_out = row != nullptr;
    }
    return row;
}

} // namespace

namespace {

template <class Storage> CsvRow *read_row_over(CsvParser *parser, csv::Scanner scanner) {
    switch (scanner) {
    case csv::Scanner::Sse2:
#if defined(CSV_HAVE_SSE2_SCANNER)
        return read_row<csv::Sse2Scanner, Storage>(parser);
#endif
    case csv::Scanner::Portable:
        return read_row<csv::PortableScanner, Storage>(parser);
    case csv::Scanner::Step:
        return read_row<csv::StepScanner, Storage>(parser);
    case csv::Scanner::Default:
        break;
    }
    return read_row<csv::DefaultScanner, Storage>(parser);
}

} // namespace

CsvRow *csv::read_row_with(CsvParser *parser, Scanner scanner) {
    return read_row_over<OwnedRows>(parser, scanner);
}

CsvRow *csv::read_view_with(CsvParser *parser, Scanner scanner) {
    return read_row_over<ViewRows>(parser, scanner);
}

CsvRow *csv::read_view(CsvParser *parser) {
    return csv::header_is_read(parser) ? read_row<csv::DefaultScanner, ViewRows>(parser) : nullptr;
}

namespace {

// strerror_r comes in two forms: the GNU one returns the text (which may or
// may not be in the buffer), the XSI one (musl; glibc without _GNU_SOURCE)
// fills the buffer and returns 0 or an error number.
[[maybe_unused]] const char *reason_from(const char *gnu_text, char * /*buffer*/, size_t /*size*/,
                                         int /*error*/) {
    return gnu_text;
}

[[maybe_unused]] const char *reason_from(int xsi_result, char *buffer, size_t size, int error) {
    if (xsi_result != 0) {
        snprintf(buffer, size, "Unknown error %d", error);
    }
    return buffer;
}

} // namespace

bool csv::header_is_read(CsvParser *parser) {
    if (parser == nullptr) {
        return false;
    }
    if (parser->hasHeader && parser->headerRow == nullptr) {
        // Reading on would hand out the rows after a header that was never
        // read, and take the next row for the header later.
        parser->headerRow = _CsvParser_getRow(parser);
    }
    return !parser->hasHeader || parser->headerRow != nullptr;
}

void csv::set_error_with_reason(CsvParser *parser, const char *format, int error) {
    char buffer[256];
    const char *reason =
        reason_from(strerror_r(error, buffer, sizeof buffer), buffer, sizeof buffer, error);
    const char *path = parser->sourcePath != nullptr ? parser->sourcePath : "";
    int needed = snprintf(nullptr, 0, format, path, reason);
    if (needed < 0) {
        _CsvParser_setErrorMessage(parser, format);
        return;
    }
    char *text = static_cast<char *>(malloc(static_cast<size_t>(needed) + 1));
    if (text == nullptr) {
        _CsvParser_setErrorMessage(parser, kOutOfMemory);
        return;
    }
    snprintf(text, static_cast<size_t>(needed) + 1, format, path, reason);
    _CsvParser_setErrorMessage(parser, text);
    free(text);
}

extern "C" {

CSV_API CsvRow *_CsvParser_getRow(CsvParser *parser) {
    return read_row<csv::DefaultScanner>(parser);
}

CSV_API CsvRow *CsvParser_getRow(CsvParser *parser) {
    return csv::header_is_read(parser) ? _CsvParser_getRow(parser) : nullptr;
}

CSV_API CsvRow *CsvParser_getHeader(CsvParser *parser) {
    if (parser == nullptr) {
        return nullptr;
    }
    if (!parser->hasHeader) {
        _CsvParser_setErrorMessage(parser, CSV_ERROR_NO_HEADER);
        return nullptr;
    }
    if (parser->headerRow == nullptr) {
        parser->headerRow = _CsvParser_getRow(parser);
    }
    return parser->headerRow;
}

} // extern "C"
