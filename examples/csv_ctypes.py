#!/usr/bin/env python3
"""Read CSV through libCSV from Python, with nothing but the standard library.

    python3 examples/csv_ctypes.py [--lib PATH] [--delimiter D] [--header] FILE.csv

As a module (from the examples directory, or with PYTHONPATH=examples):

    import csv_ctypes
    with csv_ctypes.Reader("examples/data.csv", header=True) as reader:
        print(reader.header)        # [b'name', b'city', b'note']
        for row in reader:          # each row a list of bytes
            print(row)

The library is looked up in this order: the path given (`library=` or
--lib), $CSV_LIBRARY, the build trees next to this file (build/default,
build/lib), then the system loader ("libCSV.so.1").

The records below mirror include/CSV.h member for member; their layout is part
of the library's ABI, so rows are read straight from them. Rows are taken with
CsvParser_getRowView where the library has it (one foreign call per row, the
row stays the parser's); otherwise with CsvParser_getRow and released with
CsvParser_free_row where the library has it, or else the long way: take the
field array, CsvParser_destroy_row, then libc's free on the array.
"""

import argparse
import collections
import ctypes
import ctypes.util
import os
import sys

__all__ = ["CsvError", "Library", "Position", "Reader", "default_library",
           "SKIP_BOM", "STRICT_QUOTES", "STRICT_FIELD_COUNT"]

# Options of CsvParser_setOptions (libraries that export it).
SKIP_BOM = 0x1  # a UTF-8 byte-order mark at the very start is dropped
STRICT_QUOTES = 0x2  # an unterminated quoted field is an error
STRICT_FIELD_COUNT = 0x4  # a row with another field count than the first is an error

# Where a row or a quote lies in the input: 0-based byte offset, 1-based line
# and row numbers.
Position = collections.namedtuple("Position", "byte line row")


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


class CsvPosition(ctypes.Structure):
    _fields_ = [
        ("byte", ctypes.c_longlong),
        ("line", ctypes.c_longlong),
        ("row", ctypes.c_longlong),
    ]


ParserPtr = ctypes.POINTER(CsvParser)
RowPtr = ctypes.POINTER(CsvRow)
FieldsPtr = ctypes.POINTER(ctypes.c_char_p)
c_int_p = ctypes.POINTER(ctypes.c_int)
_str4 = [ctypes.c_char_p] * 4

# name: (result type, argument types). Every library has these.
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
    "replace": (ctypes.c_void_p, [ctypes.c_char_p] * 3),
    "CSVFieldCount": (ctypes.c_int, [c_int_p, ctypes.c_char_p, ctypes.c_char_p]),
    "parseCSV": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int]),
    "parseCSVToFile": (ctypes.c_int, _str4),
    "parseCSVFileToFile": (ctypes.c_int, _str4),
}

# Later additions: typed when the loaded library exports them.
_OPTIONAL_SIGNATURES = {
    "CsvParser_getRowView": (RowPtr, [ParserPtr]),  # const CsvRow *: never released
    "CsvParser_free_row": (None, [RowPtr]),
    "CsvParser_free": (None, [ctypes.c_void_p]),
    "CsvParser_getVersion": (ctypes.c_char_p, []),
    "CsvParser_getRowPosition": (ctypes.c_int, [ParserPtr, ctypes.POINTER(CsvPosition)]),
    "CsvParser_getOpenQuotePosition": (ctypes.c_int, [ParserPtr, ctypes.POINTER(CsvPosition)]),
    "CsvParser_setOptions": (ctypes.c_int, [ParserPtr, ctypes.c_uint]),
    "parseCSVToBuffer": (
        ctypes.c_int,
        [ctypes.c_char_p, ctypes.c_int, c_int_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int],
    ),
}

# The file conversions write a status text of up to 26 bytes and its NUL.
STATUS_BUFFER_SIZE = 27

END_OF_DATA = b"Reached EOF"

_HERE = os.path.dirname(os.path.abspath(__file__))
_BUILD_TREES = [os.path.join(_HERE, "..", "build", tree, "libCSV.so.1") for tree in ("default", "lib")]


class CsvError(Exception):
    """A read that failed for another reason than the end of the data. The
    message is the library's error text; `raw` holds its bytes. `position`
    is where the failed row began (a Position), or None where the library
    cannot say (it lacks CsvParser_getRowPosition, or nothing was read)."""

    def __init__(self, raw, position=None):
        self.raw = raw if raw is not None else b""
        self.position = position
        super().__init__(os.fsdecode(self.raw))


def _find_library(path):
    if path:
        return os.fspath(path)
    if os.environ.get("CSV_LIBRARY"):
        return os.environ["CSV_LIBRARY"]
    for candidate in _BUILD_TREES:
        if os.path.exists(candidate):
            return os.path.normpath(candidate)
    return "libCSV.so.1"


class Library:
    """libCSV loaded with every function typed. The functions are attributes
    under their C names (`lib.CsvParser_getRow(parser)`).

    `view` and `free_row` say whether CsvParser_getRowView and
    CsvParser_free_row are used when the library has them; set them to False
    to take the calls that every version of the library has."""

    def __init__(self, path=None, view=True, free_row=True):
        self.path = _find_library(path)
        self.cdll = ctypes.CDLL(self.path)
        for name, (restype, argtypes) in _SIGNATURES.items():
            self._bind(name, restype, argtypes)
        for name, (restype, argtypes) in _OPTIONAL_SIGNATURES.items():
            if hasattr(self.cdll, name):
                self._bind(name, restype, argtypes)
        self.has_view = view and hasattr(self, "CsvParser_getRowView")
        self.has_free_row = free_row and hasattr(self, "CsvParser_free_row")
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        self.free = libc.free
        self.free.restype = None
        self.free.argtypes = [ctypes.c_void_p]

    def _bind(self, name, restype, argtypes):
        function = getattr(self.cdll, name)
        function.restype = restype
        function.argtypes = argtypes
        setattr(self, name, function)

    @property
    def version(self):
        """The version string of the loaded library, or None when it is too
        old to say."""
        if not hasattr(self, "CsvParser_getVersion"):
            return None
        return self.CsvParser_getVersion().decode()

    def release_block(self, block):
        """Releases a block the library handed out (a replace result), with
        the library's own allocator where it exports one."""
        release = getattr(self, "CsvParser_free", self.free)
        release(block)

    def release_row(self, row):
        """Releases a row from CsvParser_getRow completely."""
        if self.has_free_row:
            self.CsvParser_free_row(row)
            return
        # The address itself, taken before the row record goes: a ctypes
        # pointer member would still read it from the released record.
        fields = ctypes.cast(row.contents.fields, ctypes.c_void_p).value
        self.CsvParser_destroy_row(row)
        self.free(fields)

    # ---- The convenience entry points with host-owned buffers.

    def replace_bytes(self, text, pattern, replacement):
        """replace(): the result is copied into bytes and its block released."""
        result = self.replace(_as_bytes(text), _as_bytes(pattern), _as_bytes(replacement))
        if not result:
            raise MemoryError("replace")
        try:
            return ctypes.string_at(result)
        finally:
            self.release_block(result)

    def field_count(self, text, delimiter=b","):
        """CSVFieldCount: (status, number of fields of the first row)."""
        count = ctypes.c_int(-1)
        status = self.CSVFieldCount(ctypes.byref(count), _as_bytes(text), _as_bytes(delimiter))
        return status, count.value

    def field(self, text, column, delimiter=b","):
        """(status, field `column` of the first row, line feeds escaped), as
        parseCSV gives them. With parseCSVToBuffer the buffer is asked for
        and sized exactly; otherwise it is as large as the text can need
        (every byte a line feed)."""
        text, delimiter = _as_bytes(text), _as_bytes(delimiter)
        if not hasattr(self, "parseCSVToBuffer"):
            output = ctypes.create_string_buffer(5 * len(text) + 1)
            status = self.parseCSV(output, text, delimiter, column)
            return status, output.value
        needed = ctypes.c_int(0)
        status = self.parseCSVToBuffer(None, 0, ctypes.byref(needed), text, delimiter, column)
        if status != 4:  # nothing to copy: no row, an empty text, or 1 to 3
            return status, b""
        output = ctypes.create_string_buffer(needed.value)
        status = self.parseCSVToBuffer(output, len(output), ctypes.byref(needed), text,
                                       delimiter, column)
        return status, output.value

    def text_to_file(self, output_path, text, delimiter=b","):
        """parseCSVToFile: (status, status text)."""
        message = ctypes.create_string_buffer(STATUS_BUFFER_SIZE)
        status = self.parseCSVToFile(
            os.fsencode(output_path), _as_bytes(text), _as_bytes(delimiter), message
        )
        return status, message.value

    def file_to_file(self, output_path, input_path, delimiter=b","):
        """parseCSVFileToFile: (status, status text)."""
        message = ctypes.create_string_buffer(STATUS_BUFFER_SIZE)
        status = self.parseCSVFileToFile(
            os.fsencode(output_path), os.fsencode(input_path), _as_bytes(delimiter), message
        )
        return status, message.value


_default = None


def default_library():
    """The Library found as the module's notes say, loaded once."""
    global _default
    if _default is None:
        _default = Library()
    return _default


def _as_bytes(value):
    return value.encode() if isinstance(value, str) else bytes(value)


def _fields(row):
    """The fields of a row as a list of bytes (copies)."""
    record = row.contents
    return record.fields[: record.numFields]


class Reader:
    """Rows of a CSV file or text, each a list of bytes.

        Reader(path, delimiter=",", header=False)     # a file, read as it goes
        Reader(text=b"a,b\\n", delimiter=",")          # a str (as UTF-8) or bytes
        Reader(path, options=STRICT_QUOTES | SKIP_BOM) # where the library has options

    Iteration ends at the end of the data; any other failure raises CsvError
    with the library's error text. The parser is released by close(), at the
    end of a `with` block, or when the reader is garbage collected. A text
    ends at its first NUL byte, as it does for the library."""

    def __init__(self, path=None, *, text=None, delimiter=",", header=False, options=0,
                 library=None):
        if (path is None) == (text is None):
            raise TypeError("Reader needs a path or text=, not both")
        self._parser = None
        self._lib = library or default_library()
        self._has_header = bool(header)
        self._header = None
        delimiter = _as_bytes(delimiter)
        if path is not None:
            parser = self._lib.CsvParser_new(os.fsencode(path), delimiter, int(self._has_header))
        else:
            parser = self._lib.CsvParser_new_from_string(
                _as_bytes(text), delimiter, int(self._has_header)
            )
        if not parser:
            raise MemoryError("cannot create a CSV parser")
        self._parser = parser
        if options:
            if not hasattr(self._lib, "CsvParser_setOptions"):
                self.close()
                raise NotImplementedError("%s has no CsvParser_setOptions" % self._lib.path)
            if self._lib.CsvParser_setOptions(parser, options) != 0:
                self.close()
                raise ValueError("options 0x%x refused by the library" % options)
        # The plain function, not a bound method: that would tie the reader to
        # itself, and only the cycle collector would then release its parser.
        self._next = Reader._next_view if self._lib.has_view else Reader._next_owned

    @property
    def closed(self):
        return self._parser is None

    def close(self):
        """Releases the parser; calling it again does nothing."""
        parser, self._parser = self._parser, None
        if parser:
            self._lib.CsvParser_destroy(parser)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        # A half-built reader may lack its attributes.
        if getattr(self, "_parser", None) is not None:
            self.close()

    def __iter__(self):
        return self

    def __next__(self):
        return self._next(self)

    def _checked_parser(self):
        if self._parser is None:
            raise ValueError("read from a closed Reader")
        return self._parser

    def _failure(self, parser):
        reason = self._lib.CsvParser_getErrorMessage(parser)
        if reason == END_OF_DATA:
            raise StopIteration
        raise CsvError(reason, self._position(parser, "CsvParser_getRowPosition"))

    def _position(self, parser, name):
        if not hasattr(self._lib, name):
            return None
        position = CsvPosition()
        if not getattr(self._lib, name)(parser, ctypes.byref(position)):
            return None
        return Position(position.byte, position.line, position.row)

    @property
    def position(self):
        """Where the row that the last read returned, or failed on, began (a
        Position); None before any read, or where the library cannot say."""
        return self._position(self._checked_parser(), "CsvParser_getRowPosition")

    @property
    def open_quote(self):
        """Where the quote opened that the last row left open at the end of
        the input (a Position), or None."""
        return self._position(self._checked_parser(), "CsvParser_getOpenQuotePosition")

    def _next_view(self):
        parser = self._checked_parser()
        row = self._lib.CsvParser_getRowView(parser)
        if not row:
            self._failure(parser)
        return _fields(row)

    def _next_owned(self):
        parser = self._checked_parser()
        row = self._lib.CsvParser_getRow(parser)
        if not row:
            self._failure(parser)
        try:
            return _fields(row)
        finally:
            self._lib.release_row(row)

    @property
    def header(self):
        """The header row as a list of bytes (it is read now if no row has
        been read yet); None for a reader without a header or an input with no
        rows at all. Raises CsvError when the header cannot be read."""
        if not self._has_header:
            return None
        if self._header is None:
            parser = self._checked_parser()
            row = self._lib.CsvParser_getHeader(parser)  # the parser's: never released
            if not row:
                reason = self._lib.CsvParser_getErrorMessage(parser)
                if reason == END_OF_DATA:
                    return None
                raise CsvError(reason, self._position(parser, "CsvParser_getRowPosition"))
            self._header = _fields(row)
        return self._header


def main(argv):
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--lib", help="path of libCSV.so (default: $CSV_LIBRARY, the build tree)")
    arguments.add_argument("--delimiter", default=",")
    arguments.add_argument("--header", action="store_true", help="the first row is a header")
    arguments.add_argument("file")
    options = arguments.parse_args(argv)

    library = Library(options.lib)
    count = 0
    try:
        with Reader(options.file, delimiter=options.delimiter, header=options.header,
                    library=library) as reader:
            if options.header:
                print("header:", reader.header)
            for count, row in enumerate(reader, 1):
                print("row %d:" % count, row)
    except CsvError as error:
        print("read failed:", error, file=sys.stderr)
        return 1
    print("%d rows" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
