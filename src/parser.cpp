// The parser record: creation, release, row accessors and the error text.
#include "csv_internal.h"
#include "kernels.h"
#include "rules.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

using csv::ParserBlock;

namespace {

// A fresh copy of `text`, or null when memory runs out.
char *copy_of(const char *text, size_t length) {
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length + 1);
    }
    return copy;
}

// A large text is copied into pages mapped for it and faulted in all at once,
// which is markedly faster than faulting in a fresh malloc block page by page;
// huge pages, where the system gives them on request, take fewer faults still
// (about 2.5 times faster for 100 MB).
constexpr size_t kMapTextFrom = size_t{1} << 20;

#if defined(MAP_POPULATE)
// `size` bytes of fresh pages, faulted in; MAP_FAILED when they cannot be had.
void *map_text_pages(size_t size) {
#if defined(MADV_HUGEPAGE) && defined(MADV_POPULATE_WRITE)
    void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return pages;
    }
    madvise(pages, size, MADV_HUGEPAGE); // a hint: refused where there are none
    if (madvise(pages, size, MADV_POPULATE_WRITE) == 0) {
        return pages;
    }
    munmap(pages, size); // a kernel without MADV_POPULATE_WRITE
#endif
    return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                -1, 0);
}
#endif

// Copies the text for a string-mode parser, noting in the block how it was
// allocated so that it can be released the same way.
char *copy_text(ParserBlock &block, const char *text, size_t length) {
#if defined(MAP_POPULATE)
    if (length + 1 >= kMapTextFrom) {
        void *pages = map_text_pages(length + 1);
        if (pages != MAP_FAILED) {
            memcpy(pages, text, length + 1);
            block.text_mapping = length + 1;
            return static_cast<char *>(pages);
        }
    }
#endif
    return copy_of(text, length);
}

void release_text(ParserBlock &block) {
    if (block.shared_text != nullptr) {
        csv::release_shared_text(block.shared_text); // a part's: the split's text
    } else if (block.text_mapping != 0) {
        munmap(block.record.sourceText, block.text_mapping);
    } else {
        free(block.record.sourceText);
    }
}

bool owns_error_text(const CsvParser *parser) {
    return parser->errorMessage != nullptr && parser->errorMessage != csv::kOutOfMemory;
}

ParserBlock *new_block(const char *delimiter, int has_header) {
    auto *block = static_cast<ParserBlock *>(calloc(1, sizeof(ParserBlock)));
    if (block == nullptr) {
        return nullptr;
    }
    block->kernels = &csv::fastest_kernels();
    CsvParser &record = block->record;
    record.hasHeader = has_header;
    if (delimiter == nullptr) {
        record.delimiter = ',';
    } else if (_CsvParser_delimiterIsAccepted(delimiter)) {
        record.delimiter = delimiter[0];
    } else {
        record.delimiter = 0; // refused: no read gets as far as the classes
    }
    block->byte_classes =
        csv::rules::byte_classes_for(static_cast<unsigned char>(record.delimiter));
    return block;
}

} // namespace

long long csv::line_at(ParserBlock &block, long long offset) {
    if (!block.record.fromString) {
        if (block.positions.uncounted != nullptr && offset > block.positions.lines_counted &&
            offset <= block.positions.input_offset) {
            const unsigned char *to =
                block.positions.uncounted + (offset - block.positions.lines_counted);
            block.positions.line_feeds += line_counter_of(block)(block.positions.uncounted, to);
            block.positions.uncounted = to;
            block.positions.lines_counted = offset;
        }
        return block.positions.line_feeds + 1;
    }
    // A read has taken the text, so it is there.
    const auto *text = reinterpret_cast<const unsigned char *>(block.record.sourceText);
    if (offset >= block.positions.lines_counted) {
        block.positions.line_feeds +=
            line_counter_of(block)(text + block.positions.lines_counted, text + offset);
        block.positions.lines_counted = offset;
        return block.positions.line_feeds + 1;
    }
    // Before the count (the host moved textPosition back): counted back.
    return block.positions.line_feeds -
           line_counter_of(block)(text + offset, text + block.positions.lines_counted) + 1;
}

extern "C" {

CSV_API CsvParser *CsvParser_new(const char *path, const char *delimiter, int hasHeader) {
    ParserBlock *block = new_block(delimiter, hasHeader);
    if (block == nullptr) {
        return nullptr;
    }
    if (path != nullptr) {
        block->record.sourcePath = copy_of(path, strlen(path));
        if (block->record.sourcePath == nullptr) {
            free(block);
            return nullptr;
        }
    }
    return &block->record;
}

CSV_API CsvParser *CsvParser_new_from_string(const char *text, const char *delimiter,
                                             int hasHeader) {
    ParserBlock *block = new_block(delimiter, hasHeader);
    if (block == nullptr) {
        return nullptr;
    }
    block->record.fromString = 1;
    if (text != nullptr) {
        block->text_length = strlen(text);
        block->record.sourceText = copy_text(*block, text, block->text_length);
        if (block->record.sourceText == nullptr) {
            free(block);
            return nullptr;
        }
    }
    return &block->record;
}

CSV_API void CsvParser_destroy(CsvParser *parser) {
    if (parser == nullptr) {
        return;
    }
    ParserBlock &block = csv::block_of(parser);
    free(parser->sourcePath);
    if (owns_error_text(parser)) {
        free(parser->errorMessage);
    }
    if (parser->inputFile != nullptr) {
        fclose(parser->inputFile);
    }
    free(block.stream_buffer);
    if (parser->headerRow != nullptr) {
        char **fields = CsvParser_getFields(parser->headerRow);
        CsvParser_destroy_row(parser->headerRow);
        free(fields);
    }
    release_text(block);
    free(block.scratch);
    free(block.view.bytes);
    free(block.view.row.fields);
    free(block.view.lengths);
    free(block.part);
    free(&block);
}

CSV_API void CsvParser_destroy_row(CsvRow *row) {
    if (row == nullptr) {
        return;
    }
    for (int i = 0; i < row->numFields; ++i) {
        free(row->fields[i]);
    }
    free(row);
}

CSV_API int CsvParser_getNumFields(const CsvRow *row) {
    return row == nullptr ? 0 : row->numFields;
}

CSV_API char **CsvParser_getFields(const CsvRow *row) {
    return row == nullptr ? nullptr : row->fields;
}

CSV_API const char *CsvParser_getErrorMessage(const CsvParser *parser) {
    return parser == nullptr ? nullptr : parser->errorMessage;
}

CSV_API void _CsvParser_setErrorMessage(CsvParser *parser, const char *text) {
    if (parser == nullptr) {
        return;
    }
    // `text` may be the current text or point into it: copy it before the
    // current text is released.
    char *copy = text != nullptr ? copy_of(text, strlen(text)) : nullptr;
    if (owns_error_text(parser)) {
        free(parser->errorMessage);
    }
    parser->errorMessage = copy;
    // The parser still says why it failed when even this copy cannot be made.
    if (text != nullptr && copy == nullptr) {
        parser->errorMessage = const_cast<char *>(csv::kOutOfMemory);
    }
}

CSV_API int _CsvParser_delimiterIsAccepted(const char *delimiter) {
    return delimiter != nullptr &&
                   csv::rules::accepts_delimiter(static_cast<unsigned char>(*delimiter))
               ? 1
               : 0;
}

CSV_API int CsvParser_setOptions(CsvParser *parser, unsigned int options) {
    if (parser == nullptr || (options & ~csv::kKnownOptions) != 0) {
        return 1;
    }
    ParserBlock &block = csv::block_of(parser);
    // A part's parser keeps the split's options, which its range was cut for.
    if (block.reading_started || block.part != nullptr || block.shared_text != nullptr) {
        return 1;
    }
    block.options = options;
    return 0;
}

// The positions' lines are counted when first asked for (a text's, and a
// file's last rows), and kept: the block is changed behind the const parser,
// which the host only reads.
CSV_API int CsvParser_getRowPosition(const CsvParser *parser, CsvPosition *position) {
    if (parser == nullptr || position == nullptr) {
        return 0;
    }
    ParserBlock &block = csv::block_of(const_cast<CsvParser *>(parser));
    if (!block.reading_started) {
        return 0;
    }
    if (block.positions.row_start.line == 0) {
        block.positions.row_start.line = csv::line_at(block, block.positions.row_start.byte);
    }
    *position = block.positions.row_start;
    return 1;
}

CSV_API int CsvParser_getOpenQuotePosition(const CsvParser *parser, CsvPosition *position) {
    if (parser == nullptr || position == nullptr) {
        return 0;
    }
    ParserBlock &block = csv::block_of(const_cast<CsvParser *>(parser));
    if (!block.positions.open_at_end) {
        return 0;
    }
    if (block.positions.open_quote.line == 0) {
        block.positions.open_quote.line = csv::line_at(block, block.positions.open_quote.byte);
    }
    *position = block.positions.open_quote;
    return 1;
}

CSV_API void CsvParser_free(void *block) {
    free(block);
}

CSV_API void CsvParser_free_row(CsvRow *row) {
    if (row == nullptr) {
        return;
    }
    char **fields = row->fields;
    CsvParser_destroy_row(row);
    free(fields);
}

} // extern "C"
