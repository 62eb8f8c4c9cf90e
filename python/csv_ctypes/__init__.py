"""Read CSV through libCSV from Python, with nothing but the standard library.

    python3 -m csv_ctypes [--lib PATH] [--delimiter D] [--header]
                          [--skip-bom] [--strict-quotes] [--strict-field-count] FILE.csv

As a module:

    import csv_ctypes
    with csv_ctypes.Reader("examples/data.csv", header=True) as reader:
        print(reader.header)        # [b'name', b'city', b'note']
        for row in reader:          # each row a list of bytes
            print(row)

The library is looked up in this order: the path given (`library=` or
--lib), $CSV_LIBRARY, the library installed with this package (by `cmake
--install` with CSV_INSTALL_PYTHON), the build trees of the source tree when
the package is run from one (build/default, build/demo, build/lib), then the
system's loader ("libCSV.so.1": the loader's cache, LD_LIBRARY_PATH). When
none loads, LibraryNotFound (an OSError) says in one line how to point the
package at the library.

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

__all__ = ["CsvError", "Library", "LibraryNotFound", "Position", "Reader", "Result", "Split",
           "default_library", "main", "SKIP_BOM", "STRICT_QUOTES", "STRICT_FIELD_COUNT"]

# The package's version: the library's, which it is released with.
__version__ = "1.2.0"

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
    "CSVFieldCountWithOptions": (
        ctypes.c_int,
        [c_int_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint, ctypes.c_char_p, ctypes.c_int],
    ),
    "parseCSVToBufferWithOptions": (
        ctypes.c_int,
        [ctypes.c_char_p, ctypes.c_int, c_int_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int,
         ctypes.c_uint, ctypes.c_char_p, ctypes.c_int],
    ),
    "parseCSVToFileWithOptions": (
        ctypes.c_int,
        [ctypes.c_char_p] * 3 + [ctypes.c_uint, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int],
    ),
    "parseCSVFileToFileWithOptions": (
        ctypes.c_int,
        [ctypes.c_char_p] * 3 + [ctypes.c_uint, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int],
    ),
    # The split into parts (CsvSplit is opaque: a plain pointer).
    "CsvSplit_newFromFile": (
        ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_int]
    ),
    "CsvSplit_newFromString": (
        ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_int]
    ),
    "CsvSplit_scan": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
    "CsvSplit_getPartCount": (ctypes.c_int, [ctypes.c_void_p]),
    "CsvSplit_getPart": (
        ctypes.c_int,
        [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_longlong),
         ctypes.POINTER(ctypes.c_longlong), ctypes.POINTER(CsvPosition)],
    ),
    "CsvSplit_getHeader": (RowPtr, [ctypes.c_void_p]),
    "CsvSplit_getErrorMessage": (ctypes.c_char_p, [ctypes.c_void_p]),
    "CsvSplit_destroy": (None, [ctypes.c_void_p]),
    "CsvParser_newPart": (ParserPtr, [ctypes.c_void_p, ctypes.c_int]),
}

# The file conversions write a status text of up to 26 bytes and its NUL.
STATUS_BUFFER_SIZE = 27

# The calls with options write the reason of a failure: its path, if any,
# and the system's text fit this.
REASON_BUFFER_SIZE = 8192

END_OF_DATA = b"Reached EOF"

SONAME = "libCSV.so.1"

_HERE = os.path.dirname(os.path.abspath(__file__))
# This package as it lies in the source tree (python/csv_ctypes), and the
# build trees of the README's commands.
_SOURCE_TREE = os.path.normpath(os.path.join(_HERE, "..", ".."))
_BUILD_TREES = ("default", "demo", "lib")


class CsvError(Exception):
    """A read that failed for another reason than the end of the data. The
    message is the library's error text; `raw` holds its bytes. `position`
    is where the failed row began (a Position), or None where the library
    cannot say (it lacks CsvParser_getRowPosition, or nothing was read)."""

    def __init__(self, raw, position=None):
        self.raw = raw if raw is not None else b""
        self.position = position
        super().__init__(os.fsdecode(self.raw))


class LibraryNotFound(OSError):
    """libCSV could not be loaded. The message is one line that says where
    the package looked and how to point it at the library."""


_HOW_TO_FIX = ("set CSV_LIBRARY to the library's file (CSV_LIBRARY=/usr/local/lib/%s), "
               "or install libCSV where the system's loader finds it (then run ldconfig)" % SONAME)


def _installed_library():
    """The library that `cmake --install` put beside this package, or None."""
    try:
        from . import _installed  # written by the install; absent elsewhere
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_HERE, _installed.LIBRARY))


def _source_tree_library():
    """The library of a build tree, when this package is run from the source
    tree; else None."""
    if not os.path.exists(os.path.join(_SOURCE_TREE, "include", "CSV.h")):
        return None
    for tree in _BUILD_TREES:
        candidate = os.path.join(_SOURCE_TREE, "build", tree, SONAME)
        if os.path.exists(candidate):
            return candidate
    return None


def _load(path):
    """(path, CDLL) of the library found as the module's notes say."""
    if path:
        path = os.fspath(path)
        try:
            return path, ctypes.CDLL(path)
        except OSError as error:
            raise LibraryNotFound("csv_ctypes: cannot load the library %s (%s): give the path of "
                                  "libCSV.so.1, or %s" % (path, error, _HOW_TO_FIX)) from None
    if os.environ.get("CSV_LIBRARY"):
        path = os.environ["CSV_LIBRARY"]
        try:
            return path, ctypes.CDLL(path)
        except OSError as error:
            raise LibraryNotFound("csv_ctypes: cannot load CSV_LIBRARY=%s (%s): point CSV_LIBRARY "
                                  "at the file libCSV.so.1" % (path, error)) from None
    for found in (_installed_library(), _source_tree_library()):
        if found and os.path.exists(found):
            try:
                return found, ctypes.CDLL(found)
            except OSError:
                pass  # the system's loader may still have one
    try:
        return SONAME, ctypes.CDLL(SONAME)
    except OSError as error:
        raise LibraryNotFound("csv_ctypes: libCSV was not found (CSV_LIBRARY is not set, none was "
                              "installed with this package, and the system's loader has none: "
                              "%s): %s" % (error, _HOW_TO_FIX)) from None


class Result(tuple):
    """(status, value) of a convenience call, as the call without options
    gives it, with `reason`: the library's reason of a failure (bytes; b""
    on success), or None where the library is too old to say."""

    def __new__(cls, status, value, reason=None):
        result = super().__new__(cls, (status, value))
        result.reason = reason
        return result

    @property
    def status(self):
        return self[0]

    @property
    def value(self):
        return self[1]


class Library:
    """libCSV loaded with every function typed. The functions are attributes
    under their C names (`lib.CsvParser_getRow(parser)`).

    `view` and `free_row` say whether CsvParser_getRowView and
    CsvParser_free_row are used when the library has them; set them to False
    to take the calls that every version of the library has."""

    def __init__(self, path=None, view=True, free_row=True):
        self.path, self.cdll = _load(path)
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

    def _with_options(self, name, options):
        """True when the call `name`WithOptions is to be used: always where
        the library has it; without it, options cannot be passed."""
        if hasattr(self, name + "WithOptions"):
            return True
        if options:
            raise NotImplementedError("%s has no %sWithOptions" % (self.path, name))
        return False

    def field_count(self, text, delimiter=b",", options=0):
        """CSVFieldCount: Result(status, number of fields of the first row),
        with the reason of a failure (CSVFieldCountWithOptions, which also
        takes `options`: SKIP_BOM, STRICT_QUOTES)."""
        count = ctypes.c_int(-1)
        text, delimiter = _as_bytes(text), _as_bytes(delimiter)
        if not self._with_options("CSVFieldCount", options):
            return Result(self.CSVFieldCount(ctypes.byref(count), text, delimiter), count.value)
        reason = ctypes.create_string_buffer(REASON_BUFFER_SIZE)
        status = self.CSVFieldCountWithOptions(ctypes.byref(count), text, delimiter, options,
                                               reason, len(reason))
        return Result(status, count.value, reason.value)

    def field(self, text, column, delimiter=b",", options=0):
        """Result(status, field `column` of the first row, line feeds
        escaped), as parseCSV gives them. With parseCSVToBuffer the buffer is
        asked for and sized exactly; otherwise it is as large as the text can
        need (every byte a line feed). Where the library has
        parseCSVToBufferWithOptions, `options` and the reason of a failure
        come with it."""
        text, delimiter = _as_bytes(text), _as_bytes(delimiter)
        if hasattr(self, "parseCSVToBufferWithOptions") or options:
            self._with_options("parseCSVToBuffer", options)
            reason = ctypes.create_string_buffer(REASON_BUFFER_SIZE)

            def call(output, size, needed):
                return self.parseCSVToBufferWithOptions(output, size, needed, text, delimiter,
                                                        column, options, reason, len(reason))
        elif hasattr(self, "parseCSVToBuffer"):
            reason = None

            def call(output, size, needed):
                return self.parseCSVToBuffer(output, size, needed, text, delimiter, column)
        else:
            output = ctypes.create_string_buffer(5 * len(text) + 1)
            status = self.parseCSV(output, text, delimiter, column)
            return Result(status, output.value)
        needed = ctypes.c_int(0)
        status = call(None, 0, ctypes.byref(needed))
        if status == 4:  # else nothing to copy: no row, an empty text, or 1 to 3
            output = ctypes.create_string_buffer(needed.value)
            status = call(output, len(output), ctypes.byref(needed))
            value = output.value
        else:
            value = b""
        return Result(status, value, reason.value if reason is not None else None)

    def text_to_file(self, output_path, text, delimiter=b",", options=0):
        """parseCSVToFile: Result(status, status text), with the reason of a
        failure and `options` where the library has
        parseCSVToFileWithOptions."""
        message = ctypes.create_string_buffer(STATUS_BUFFER_SIZE)
        arguments = (os.fsencode(output_path), _as_bytes(text), _as_bytes(delimiter))
        if not self._with_options("parseCSVToFile", options):
            return Result(self.parseCSVToFile(*arguments, message), message.value)
        reason = ctypes.create_string_buffer(REASON_BUFFER_SIZE)
        status = self.parseCSVToFileWithOptions(*arguments, options, message, reason, len(reason))
        return Result(status, message.value, reason.value)

    def file_to_file(self, output_path, input_path, delimiter=b",", options=0):
        """parseCSVFileToFile: Result(status, status text), with the reason
        of a failure ("Error opening CSV file for reading: PATH : ...") and
        `options` where the library has parseCSVFileToFileWithOptions."""
        message = ctypes.create_string_buffer(STATUS_BUFFER_SIZE)
        arguments = (os.fsencode(output_path), os.fsencode(input_path), _as_bytes(delimiter))
        if not self._with_options("parseCSVFileToFile", options):
            return Result(self.parseCSVFileToFile(*arguments, message), message.value)
        reason = ctypes.create_string_buffer(REASON_BUFFER_SIZE)
        status = self.parseCSVFileToFileWithOptions(*arguments, options, message, reason,
                                                    len(reason))
        return Result(status, message.value, reason.value)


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
        self._start()

    def _start(self):
        # The plain function, not a bound method: that would tie the reader to
        # itself, and only the cycle collector would then release its parser.
        self._next = Reader._next_view if self._lib.has_view else Reader._next_owned

    @classmethod
    def _over(cls, library, parser, header):
        """A reader that owns `parser` (a part's, from Split.reader)."""
        reader = cls.__new__(cls)
        reader._parser = parser
        reader._lib = library
        reader._has_header = bool(header)
        reader._header = None
        reader._start()
        return reader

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


class Split:
    """A file or text in row-aligned parts, for reading on many threads: the
    rows of the parts' readers, in order, are those of one Reader over the
    whole input.

        with csv_ctypes.Split("big.csv", header=True, parts=8, threads=8) as split:
            for start, end, position in split.parts: ...
            rows = [list(split.reader(i)) for i in range(len(split.parts))]

    `parts` is the most parts there will be; `threads` scan them. A part's
    reader may be used on any thread (ctypes lets go of the GIL during each
    call), one reader per thread; each reader gives its header as the
    split's. Raises CsvError when the input cannot be split."""

    def __init__(self, path=None, *, text=None, delimiter=",", header=False, options=0,
                 parts=4, threads=4, library=None):
        if (path is None) == (text is None):
            raise TypeError("Split needs a path or text=, not both")
        self._split = None
        self._lib = library or default_library()
        if not hasattr(self._lib, "CsvSplit_newFromFile"):
            raise NotImplementedError("%s has no CsvSplit_newFromFile" % self._lib.path)
        self._has_header = bool(header)
        delimiter = _as_bytes(delimiter)
        if path is not None:
            split = self._lib.CsvSplit_newFromFile(os.fsencode(path), delimiter,
                                                   int(self._has_header), options, parts)
        else:
            split = self._lib.CsvSplit_newFromString(_as_bytes(text), delimiter,
                                                     int(self._has_header), options, parts)
        if not split:
            raise MemoryError("cannot create a CSV split")
        self._split = split
        if self._lib.CsvSplit_scan(split, threads) != 0:
            reason = self._lib.CsvSplit_getErrorMessage(split)
            self.close()
            raise CsvError(reason)
        self.parts = []
        start, end, position = ctypes.c_longlong(), ctypes.c_longlong(), CsvPosition()
        for i in range(self._lib.CsvSplit_getPartCount(split)):
            self._lib.CsvSplit_getPart(split, i, ctypes.byref(start), ctypes.byref(end),
                                       ctypes.byref(position))
            self.parts.append((start.value, end.value,
                               Position(position.byte, position.line, position.row)))
        header_row = self._lib.CsvSplit_getHeader(split)
        self.header = _fields(header_row) if header_row else None

    def reader(self, part):
        """A Reader over the rows of part `part` alone."""
        if self._split is None:
            raise ValueError("read from a closed Split")
        if not 0 <= part < len(self.parts):
            raise IndexError("no part %d" % part)
        parser = self._lib.CsvParser_newPart(self._split, part)
        if not parser:
            raise MemoryError("cannot create a part's parser")
        return Reader._over(self._lib, parser, self._has_header)

    def close(self):
        """Releases the split; its parts' readers stay usable."""
        split, self._split = self._split, None
        if split:
            self._lib.CsvSplit_destroy(split)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_split", None) is not None:
            self.close()


def main(argv=None):
    """The command line: `python -m csv_ctypes FILE` prints every row."""
    arguments = argparse.ArgumentParser(prog="python3 -m csv_ctypes",
                                        description=__doc__.splitlines()[0])
    arguments.add_argument("--lib", help="path of libCSV.so.1 (default: $CSV_LIBRARY, the "
                           "installed library, the build tree, the system's loader)")
    arguments.add_argument("--delimiter", default=",", help="the delimiter (its first byte)")
    arguments.add_argument("--header", action="store_true", help="the first row is a header")
    arguments.add_argument("--skip-bom", action="store_true",
                           help="drop a UTF-8 byte-order mark at the start (CSV_SKIP_BOM)")
    arguments.add_argument("--strict-quotes", action="store_true",
                           help="an unterminated quoted field is an error (CSV_STRICT_QUOTES)")
    arguments.add_argument("--strict-field-count", action="store_true",
                           help="a row with another field count than the first is an error "
                                "(CSV_STRICT_FIELD_COUNT)")
    arguments.add_argument("file")
    options = arguments.parse_args(argv)
    flags = ((SKIP_BOM if options.skip_bom else 0) |
             (STRICT_QUOTES if options.strict_quotes else 0) |
             (STRICT_FIELD_COUNT if options.strict_field_count else 0))

    try:
        library = Library(options.lib)
    except LibraryNotFound as error:
        print(error, file=sys.stderr)
        return 1
    count = 0
    try:
        with Reader(options.file, delimiter=options.delimiter, header=options.header,
                    options=flags, library=library) as reader:
            if options.header:
                print("header:", reader.header)
            for count, row in enumerate(reader, 1):
                print("row %d:" % count, row)
    except CsvError as error:
        print("read failed:", error, file=sys.stderr)
        return 1
    except (NotImplementedError, ValueError) as error:
        print("csv_ctypes:", error, file=sys.stderr)
        return 1
    print("%d rows" % count)
    return 0
