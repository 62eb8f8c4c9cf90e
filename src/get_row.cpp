// The public calls that read rows: CsvParser_getRow and the header.
#include "csv_internal.h"
#include "kernels.h"
#include "read_row.h"
#include "scanner_sse2.h"

using csv::reading::read_row;

CsvRow *csv::read_view(CsvParser *parser) {
    if (!csv::header_is_read(parser)) {
        return nullptr;
    }
    // The kernels' read with their block reader inlined, where they have one.
    CsvRow *(*const read)(CsvParser *) = csv::block_of(parser).kernels->read_view_row;
    return read != nullptr ? read(parser) : read_row<csv::DefaultScanner, csv::ViewRows>(parser);
}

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
