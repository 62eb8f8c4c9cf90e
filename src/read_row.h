// One read of a row from the parser's source, whichever it is: the checks
// before it, the text or the stream as the reader's input, the view's early
// read by the block reader, and the books kept after it. A template over the
// bulk scanner and the storage, so that the tests can run every scanner.
#pragma once

#include "csv_internal.h"
#include "reader_input.h"
#include "row_reader.h"

#include <climits>
#include <type_traits>

namespace csv::reading {

// The checks before a row can be read, in the order they are reported, and
// the file opened on the first read (input_source.cpp). False with the error
// text set.
bool check_and_open_input(ParserBlock &block);

// Every check before a row can be read passes, and the input is open.
inline bool input_is_ready(const ParserBlock &block) {
    const CsvParser &parser = block.record;
    if (parser.delimiter == 0) {
        return false;
    }
    return parser.fromString ? parser.sourceText != nullptr && block.text_length <= INT_MAX
                             : parser.sourcePath != nullptr && parser.inputFile != nullptr;
}

// Whether a row can be read: most reads ask only the first question.
inline bool ready_to_read(ParserBlock &block) {
    return input_is_ready(block) || check_and_open_input(block);
}

// The rest of the text, from where the last read ended.
inline TextInput text_input_of(ParserBlock &block) {
    CsvParser *parser = &block.record;
    size_t position =
        parser->textPosition < 0 ? block.text_length : static_cast<size_t>(parser->textPosition);
    if (position > block.text_length) {
        position = block.text_length;
    }
    const auto *base = reinterpret_cast<const unsigned char *>(parser->sourceText);
    return TextInput{parser, base, base + position, base + block.text_length};
}

// Owned rows are read with the reader inlined, view rows without.
template <class Reader, class Input>
[[gnu::always_inline]] inline CsvRow *read_with(Reader &reader, Input &in) {
    if constexpr (Reader::kBuildsOwnedRows) {
        return reader.read_inlined(in);
    } else {
        return reader.read(in);
    }
}

template <class Scanner, class Storage> CsvRow *read_text_row(ParserBlock &block) {
    TextInput in = text_input_of(block);
    RowReader<Scanner, Storage> reader(block);
    CsvRow *row = read_with(reader, in);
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
        row = read_with(reader, in);
    }
    if (in.failed()) {
        // Where the stream can seek, the row is put back and a retry reads it
        // whole; elsewhere its first part is gone, and the failure is final
        // rather than the rest of the row read as a row.
        if (!in.rewind_row()) {
            block.read_failed = true;
            block.read_errno = in.read_errno;
        }
        if (block.part != nullptr && block.part->changed) {
            csv::set_part_changed_error(parser);
        } else {
            csv::set_error_with_reason(parser, CSV_ERROR_READING_FORMAT, in.read_errno);
        }
    }
    in.account(); // what the call took and did not put back
    return row;
}

// A row that `take` (read_view_in_blocks, read_owned_in_blocks) takes whole
// from the window of an input that is ready: without the general reader's
// set-up, and with nothing changed when it declines.
template <class Take>
[[gnu::always_inline]] inline CsvRow *read_quickly(ParserBlock &block, Take take) {
    if (block.record.fromString) {
        TextInput in = text_input_of(block);
        CsvRow *row = take(in);
        if (row != nullptr) {
            in.account(block);
        }
        return row;
    }
    if (block.read_failed) {
        return nullptr;
    }
    StreamInput in(block);
    CsvRow *row = take(in);
    if (row != nullptr) {
        in.account();
    }
    return row;
}

// A read of a row, with the block reader called as `Blocks` says: inlined
// into read_row, or into a read built for the block reader's instruction set
// (read_view_row_avx2).
template <class Scanner, class Storage, class Blocks>
[[gnu::always_inline]] inline CsvRow *read_row_with_blocks(CsvParser *parser) {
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
        // The takes are inlined whole, so that a read built for an instruction
        // set inlines that set's primitives into them.
        if (CsvRow *row = read_quickly(
                block, [&block](auto &in) __attribute__((always_inline)) {
                    return read_view_in_blocks<Blocks>(block, in);
                })) {
            block.view.handed_out = true;
            return row;
        }
    } else if constexpr (kReadsOwnedInBlocks<Scanner, Storage>) {
        bool out_of_memory = false;
        CsvRow *row = read_quickly(
            block, [&block, &out_of_memory ](auto &in) __attribute__((always_inline)) {
                return read_owned_in_blocks<Blocks>(block, in, out_of_memory);
            });
        if (row != nullptr || out_of_memory) {
            return row;
        }
    }
    block.view.index.next_row = nullptr; // the general reader moves the window on
    CsvRow *row = parser->fromString ? read_text_row<Scanner, Storage>(block)
                                     : read_stream_row<Scanner, Storage>(block);
    block.view.past_window = false; // said of this read's row alone
    if constexpr (std::is_same_v<Storage, ViewRows>) {
        block.view.handed_out = row != nullptr;
    }
    return row;
}

// Aligned to a cache line, so that the place of its loops in the line (which
// the branch predictors and the decoders feel) does not move with every change
// of the code before it in the library.
template <class Scanner, class Storage = OwnedRows>
[[gnu::aligned(64)]] CsvRow *read_row(CsvParser *parser) {
    return read_row_with_blocks<Scanner, Storage, BlocksByPointer>(parser);
}

} // namespace csv::reading
