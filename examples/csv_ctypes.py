#!/usr/bin/env python3
"""Read CSV through libCSV from Python, with nothing but the standard library.

    python3 csv_ctypes.py [--lib PATH/libCSV.so] FILE.csv

The records below mirror include/CSV.h member for member. Every row the
library hands out is released the way the header says: take the field array,
release the row, then free the array with libc's free.
"""

import argparse
import ctypes
import ctypes.util
import os
import sys


class CsvRow(ctypes.Structure):
    _fields_ = [
        ("fields", ctypes.POINTER(ctypes.c_char_p)),
        ("numFields", ctypes.c_int),
    ]


class CsvParser(ctypes.Structure):
    _fields_ = [
        ("sourcePath", ctypes.c_char_p),
        ("delimiter", ctypes.c_char),
        ("hasHeader", ctypes.c_int),
        ("errorMessage", ctypes.c_char_p),
        ("headerRow", ctypes.POINTER(CsvRow)),
        ("inputFile", ctypes.c_void_p),  # FILE *
        ("fromString", ctypes.c_int),
        ("sourceText", ctypes.c_char_p),
        ("textPosition", ctypes.c_int),
    ]


ParserPtr = ctypes.POINTER(CsvParser)
RowPtr = ctypes.POINTER(CsvRow)
FieldsPtr = ctypes.POINTER(ctypes.c_char_p)
c_int_p = ctypes.POINTER(ctypes.c_int)

# name: (result type, argument types)
_SIGNATURES = {
    "CsvParser_new": (ParserPtr, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]),
    "CsvParser_new_from_string": (ParserPtr, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]),
    "CsvParser_destroy": (None, [ParserPtr]),
    "CsvParser_destroy_row": (None, [RowPtr]),
    "CsvParser_getNumFields": (ctypes.c_int, [RowPtr]),
    "CsvParser_getFields": (FieldsPtr, [RowPtr]),
    "CsvParser_getErrorMessage": (ctypes.c_char_p, [ParserPtr]),
    "_CsvParser_setErrorMessage": (None, [ParserPtr, ctypes.c_char_p]),
    "_CsvParser_delimiterIsAccepted": (ctypes.c_int, [ctypes.c_char_p]),
    "CsvParser_getRow": (RowPtr, [ParserPtr]),
    "CsvParser_getHeader": (RowPtr, [ParserPtr]),
    "_CsvParser_getRow": (RowPtr, [ParserPtr]),
    # c_void_p, not c_char_p: the caller must keep the pointer to free it.
    "replace": (ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]),
    "CSVFieldCount": (ctypes.c_int, [c_int_p, ctypes.c_char_p, ctypes.c_char_p]),
    "parseCSV": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]),
    "parseCSVToFile": (
        ctypes.c_int,
        [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p],
    ),
    "parseCSVFileToFile": (
        ctypes.c_int,
        [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p],
    ),
}

# The file conversions write a status text of up to 26 bytes and its NUL.
STATUS_BUFFER_SIZE = 27


def load(path=None):
    """Loads libCSV (from `path`, $CSV_LIBRARY or the loader's search path)
    with every function typed, and libc for free(). Returns (lib, libc)."""
    path = path or os.environ.get("CSV_LIBRARY") or "libCSV.so.1"
    lib = ctypes.CDLL(path)
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
    libc.free.restype = None
    libc.free.argtypes = [ctypes.c_void_p]
    return lib, libc


def row_fields(lib, row):
    """The fields of a row as a list of bytes (copies; the row is untouched)."""
    fields = lib.CsvParser_getFields(row)
    return [fields[i] for i in range(lib.CsvParser_getNumFields(row))]


def release_row(lib, libc, row):
    """Releases a row from CsvParser_getRow: fields array first, then the row,
    then the array itself."""
    fields = lib.CsvParser_getFields(row)
    lib.CsvParser_destroy_row(row)
    libc.free(ctypes.cast(fields, ctypes.c_void_p))


def read_rows(lib, libc, parser):
    """Reads every remaining row of `parser`. Returns (rows, reason) where rows
    is a list of lists of bytes and reason the error text that ended the read
    (b"Reached EOF" at the normal end)."""
    rows = []
    while True:
        row = lib.CsvParser_getRow(parser)
        if not row:
            return rows, lib.CsvParser_getErrorMessage(parser)
        try:
            rows.append(row_fields(lib, row))
        finally:
            release_row(lib, libc, row)


def read_file(lib, libc, path, delimiter=b",", has_header=False):
    """Reads a whole CSV file. Returns (header, rows, reason); header is None
    without has_header. The header row stays the parser's: it is copied, never
    released here."""
    parser = lib.CsvParser_new(os.fsencode(path), delimiter, 1 if has_header else 0)
    if not parser:
        raise MemoryError("CsvParser_new")
    try:
        header = None
        if has_header:
            header_row = lib.CsvParser_getHeader(parser)
            if not header_row:
                return None, [], lib.CsvParser_getErrorMessage(parser)
            header = row_fields(lib, header_row)
        rows, reason = read_rows(lib, libc, parser)
        return header, rows, reason
    finally:
        lib.CsvParser_destroy(parser)


def read_text(lib, libc, text, delimiter=b","):
    """Reads every row of a CSV text held in memory."""
    parser = lib.CsvParser_new_from_string(text, delimiter, 0)
    if not parser:
        raise MemoryError("CsvParser_new_from_string")
    try:
        return read_rows(lib, libc, parser)
    finally:
        lib.CsvParser_destroy(parser)


def replace(lib, libc, text, pattern, replacement):
    """The library's replace(); the result block is freed after copying it."""
    result = lib.replace(text, pattern, replacement)
    if not result:
        raise MemoryError("replace")
    try:
        return ctypes.string_at(result)
    finally:
        libc.free(result)


def field_count(lib, text, delimiter=b","):
    """CSVFieldCount: (status, count of fields of the first row)."""
    count = ctypes.c_int(-1)
    status = lib.CSVFieldCount(ctypes.byref(count), text, delimiter)
    return status, count.value


def field(lib, text, column, delimiter=b","):
    """parseCSV: (status, field `column` of the first row, line feeds escaped).
    The buffer is as large as the text can need: every byte a line feed."""
    output = ctypes.create_string_buffer(5 * len(text) + 1)
    status = lib.parseCSV(output, text, delimiter, column)
    return status, output.value


def text_to_file(lib, output_path, text, delimiter=b","):
    """parseCSVToFile: (status, status text)."""
    message = ctypes.create_string_buffer(STATUS_BUFFER_SIZE)
    status = lib.parseCSVToFile(os.fsencode(output_path), text, delimiter, message)
    return status, message.value


def file_to_file(lib, output_path, input_path, delimiter=b","):
    """parseCSVFileToFile: (status, status text)."""
    message = ctypes.create_string_buffer(STATUS_BUFFER_SIZE)
    status = lib.parseCSVFileToFile(
        os.fsencode(output_path), os.fsencode(input_path), delimiter, message
    )
    return status, message.value


def main(argv):
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--lib", help="path of libCSV.so (default: $CSV_LIBRARY)")
    arguments.add_argument("--delimiter", default=",")
    arguments.add_argument("--header", action="store_true", help="the first row is a header")
    arguments.add_argument("file")
    options = arguments.parse_args(argv)

    lib, libc = load(options.lib)
    header, rows, reason = read_file(
        lib, libc, options.file, options.delimiter.encode(), options.header
    )
    if header is not None:
        print("header:", header)
    for number, fields in enumerate(rows, 1):
        print("row %d:" % number, fields)
    if reason != b"Reached EOF":
        print("read failed:", (reason or b"").decode(errors="replace"), file=sys.stderr)
        return 1
    print("%d rows" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
