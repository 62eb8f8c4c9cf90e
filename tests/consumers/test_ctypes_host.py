#!/usr/bin/env python3
"""libCSV as a foreign host sees it: the ctypes records, signatures and Reader
of the package csv_ctypes against the real library.

    CSV_LIBRARY=path/libCSV.so python3 test_ctypes_host.py

The package is the one Python imports (an installed one, or the one that
PYTHONPATH names); without one, the source tree's python/csv_ctypes.
"""

import ctypes
import errno
import gc
import os
import resource
import sys
import tempfile
import unittest

SOURCE_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
try:
    import csv_ctypes
except ImportError:
    sys.path.insert(0, os.path.join(SOURCE_TREE, "python"))
    import csv_ctypes

LIB = csv_ctypes.Library()
LIBRARY_PATH = LIB.path


def address(pointer):
    return ctypes.cast(pointer, ctypes.c_void_p).value


def row_fields(row):
    return [row.contents.fields[i] for i in range(LIB.CsvParser_getNumFields(row))]


def with_stand_ins(lib, view=False, free_row=False):
    """Python stand-ins for CsvParser_getRowView and CsvParser_free_row built
    on the calls every library has, so that the Reader's use of them is tested
    on a library that lacks them too. The stand-in view keeps the last row it
    handed out per parser and releases it at the next read or at destruction,
    as the parser would."""
    # The calls are taken now, so that the stand-ins' own reads and releases
    # stay out of what counting() records of the Reader.
    get_row, destroy_row = lib.CsvParser_getRow, lib.CsvParser_destroy_row
    free, destroy = lib.free, lib.CsvParser_destroy
    held = {}

    def release(row):
        fields = address(row.contents.fields)
        destroy_row(row)
        free(fields)

    def get_row_view(parser):
        old = held.pop(address(parser), None)
        if old:
            release(old)
        row = get_row(parser)
        if row:
            held[address(parser)] = row
        return row

    def destroy_with_view(parser):
        old = held.pop(address(parser), None)
        if old:
            release(old)
        destroy(parser)

    if view:
        lib.CsvParser_getRowView = get_row_view
        lib.CsvParser_destroy = destroy_with_view
        lib.has_view = True
    if free_row:
        lib.CsvParser_free_row = release
        lib.has_free_row = True
    return lib


def row_paths():
    """(name, Library) for every way the Reader can take and release rows:
    the calls every library has, the stand-ins, and the library's own
    CsvParser_free_row and CsvParser_getRowView where it exports them."""
    paths = [
        ("getFields, destroy_row, free", csv_ctypes.Library(LIBRARY_PATH, view=False, free_row=False)),
        ("free_row stand-in", with_stand_ins(csv_ctypes.Library(LIBRARY_PATH, view=False, free_row=False),
                                             free_row=True)),
        ("view stand-in", with_stand_ins(csv_ctypes.Library(LIBRARY_PATH, view=False, free_row=False),
                                         view=True)),
    ]
    if LIB.has_free_row:
        paths.append(("CsvParser_free_row", csv_ctypes.Library(LIBRARY_PATH, view=False)))
    if LIB.has_view:
        paths.append(("CsvParser_getRowView", csv_ctypes.Library(LIBRARY_PATH)))
    return paths


def counting(lib):
    """Wraps the library's parser and row calls to record every parser and row
    it hands out and every release."""
    log = {"parsers": [], "destroyed": [], "rows": [], "released": [], "views": 0, "free_rows": 0}

    def wrap(name, record):
        inner = getattr(lib, name)

        def call(*args):
            result = inner(*args)
            record(args, result)
            return result

        setattr(lib, name, call)

    def new_parser(args, parser):
        log["parsers"].append(address(parser))

    def new_row(args, row):
        if row:
            log["rows"].append(address(row))

    def count_view(args, row):
        log["views"] += 1

    wrap("CsvParser_new", new_parser)
    wrap("CsvParser_new_from_string", new_parser)
    wrap("CsvParser_destroy", lambda args, _: log["destroyed"].append(address(args[0])))
    wrap("CsvParser_getRow", new_row)
    wrap("CsvParser_destroy_row", lambda args, _: log["released"].append(address(args[0])))
    def free_row(args, _):
        log["released"].append(address(args[0]))
        log["free_rows"] += 1

    if lib.has_free_row:
        wrap("CsvParser_free_row", free_row)
    if lib.has_view:
        wrap("CsvParser_getRowView", count_view)
    return log


class TempDir(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def write(self, name, data):
        path = os.path.join(self.work.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class Version(unittest.TestCase):
    @unittest.skipUnless(hasattr(LIB, "CsvParser_getVersion"), "the library has no version call")
    def test_loaded_version_is_the_headers(self):
        header = os.path.join(SOURCE_TREE, "include", "CSV.h")
        with open(header) as f:
            macro = [line.split('"')[1] for line in f if line.startswith("#define CSV_VERSION_STRING")]
        self.assertEqual([LIB.version], macro)


class Records(TempDir):
    """The ctypes records must read the members where the library wrote them."""

    def test_string_parser_members_through_a_header_read(self):
        text = b"h1;h2\nv1;v2\n"
        parser = LIB.CsvParser_new_from_string(text, b";;", 1)
        self.assertTrue(parser)
        try:
            p = parser.contents
            self.assertEqual(
                (p.sourcePath, p.delimiter, p.hasHeader, p.errorMessage, bool(p.headerRow)),
                (None, b";", 1, None, False),
            )
            self.assertEqual((p.inputFile, p.fromString, p.sourceText, p.textPosition),
                             (None, 1, text, 0))

            row = LIB.CsvParser_getRow(parser)
            self.assertTrue(row)
            self.assertEqual(row.contents.numFields, 2)
            self.assertEqual(ctypes.addressof(row.contents.fields.contents),
                             ctypes.addressof(LIB.CsvParser_getFields(row).contents))
            self.assertEqual(row_fields(row), [b"v1", b"v2"])
            LIB.release_row(row)

            self.assertTrue(p.headerRow)
            self.assertEqual(row_fields(p.headerRow), [b"h1", b"h2"])
            self.assertEqual(ctypes.addressof(p.headerRow.contents),
                             ctypes.addressof(LIB.CsvParser_getHeader(parser).contents))
            self.assertEqual(p.textPosition, len(text))

            self.assertFalse(LIB.CsvParser_getRow(parser))
            self.assertEqual(p.errorMessage, b"Reached EOF")
            self.assertEqual(LIB.CsvParser_getErrorMessage(parser), b"Reached EOF")
        finally:
            LIB.CsvParser_destroy(parser)

    def test_file_parser_members_and_open_stream(self):
        path = self.write("t.csv", b"a\tb\n").encode()
        parser = LIB.CsvParser_new(path, b"\t", 0)
        try:
            p = parser.contents
            self.assertEqual((p.sourcePath, p.delimiter, p.hasHeader, p.fromString),
                             (path, b"\t", 0, 0))
            self.assertEqual((p.inputFile, p.sourceText), (None, None))
            row = LIB.CsvParser_getRow(parser)
            self.assertEqual(row_fields(row), [b"a", b"b"])
            LIB.release_row(row)
            self.assertIsNotNone(p.inputFile)
        finally:
            LIB.CsvParser_destroy(parser)


# (input, delimiter, rows): every row path and both modes must give these.
ROW_CASES = [
    (b"a,b,c\nd,e\n", ",", [[b"a", b"b", b"c"], [b"d", b"e"]]),
    (b'"x, y","say ""hi""",\r\n', ",", [[b"x, y", b'say "hi"', b""]]),
    (b'"multi\nline";z', ";", [[b"multi\nline", b"z"]]),
    ("Zürich,東京\n".encode(), ",", [["Zürich".encode(), "東京".encode()]]),
    (b"\xff\xfe\x01,\x7f", b",", [[b"\xff\xfe\x01", b"\x7f"]]),
    (b"\n\n", ",", [[b""], [b""]]),
    (b'"abc', ",", [[b"abc"]]),
    (b"", ",", []),
    (b",".join(b"f%d" % i for i in range(130)), ",", [[b"f%d" % i for i in range(130)]]),
    (b"x" * 70000 + b"\ny", ",", [[b"x" * 70000], [b"y"]]),
]


class Rows(TempDir):
    """Rows come back as lists of bytes, every byte as the library read it, on
    every way of taking and releasing rows and in file and text mode."""

    def test_row_cases_on_every_path_and_mode(self):
        for name, lib in row_paths():
            for number, (data, delimiter, rows) in enumerate(ROW_CASES):
                path = self.write("case%d.csv" % number, data)
                for mode, make in (
                    ("text", lambda: csv_ctypes.Reader(text=data, delimiter=delimiter, library=lib)),
                    ("file", lambda: csv_ctypes.Reader(path, delimiter=delimiter, library=lib)),
                ):
                    with self.subTest(path=name, mode=mode, data=data[:40]):
                        with make() as reader:
                            self.assertEqual(list(reader), rows)
                            self.assertEqual(list(reader), [], "the end of the data stays")

    def test_text_as_str_is_read_as_utf8(self):
        with csv_ctypes.Reader(text="é;ü\n", delimiter=";") as reader:
            self.assertEqual(list(reader), [["é".encode(), "ü".encode()]])

    def test_rows_are_copies_that_outlive_the_next_read_and_the_reader(self):
        for name, lib in row_paths():
            with self.subTest(path=name):
                reader = csv_ctypes.Reader(text=b"a,b\nc,d\n", library=lib)
                first = next(reader)
                second = next(reader)
                reader.close()
                gc.collect()
                self.assertEqual((first, second), ([b"a", b"b"], [b"c", b"d"]))

    def test_sample_file_of_the_examples(self):
        sample = os.path.join(SOURCE_TREE, "examples", "data.csv")
        with csv_ctypes.Reader(sample, header=True) as reader:
            self.assertEqual(reader.header, [b"name", b"city", b"note"])
            self.assertEqual(list(reader), [
                [b"Ann", b"Oslo, Norway", b'said "hi"'],
                [b"Bob", b"Bergen", b"line one\nline two"],
                ["Chloé".encode(), "Zürich".encode(), b""],
            ])


class Header(TempDir):
    """`header` is the first row, kept apart from the data rows, whether it
    is asked for before, during or after the iteration."""

    CASES = [
        # (input, header, data rows)
        (b"h1,h2\nv1,v2\n", [b"h1", b"h2"], [[b"v1", b"v2"]]),
        (b"name,age\r\nAnn,31\r\nBob,\r\n", [b"name", b"age"], [[b"Ann", b"31"], [b"Bob", b""]]),
        (b"only,a,header", [b"only", b"a", b"header"], []),
        (b'"h\n1",h2\nx,y', [b"h\n1", b"h2"], [[b"x", b"y"]]),
        (b"", None, []),
    ]

    def test_header_before_during_and_after_iteration(self):
        for name, lib in row_paths():
            for data, header, rows in self.CASES:
                path = self.write("h.csv", data)
                with self.subTest(path=name, data=data, asked="before"):
                    with csv_ctypes.Reader(path, header=True, library=lib) as reader:
                        self.assertEqual(reader.header, header)
                        self.assertEqual(list(reader), rows)
                        self.assertEqual(reader.header, header)
                with self.subTest(path=name, data=data, asked="during"):
                    with csv_ctypes.Reader(text=data, header=True, library=lib) as reader:
                        got = [next(reader)] if rows else []
                        self.assertEqual(reader.header, header)
                        self.assertEqual(got + list(reader), rows)

    def test_reader_without_a_header_has_none_and_reads_every_row(self):
        with csv_ctypes.Reader(text=b"h1,h2\nv1,v2\n") as reader:
            self.assertIsNone(reader.header)
            self.assertEqual(list(reader), [[b"h1", b"h2"], [b"v1", b"v2"]])


class Errors(TempDir):
    """Failures reach the host as CsvError with the library's text, and the
    library's own calls as a null result plus the parser's error text."""

    def test_reader_raises_the_library_error_text(self):
        missing = os.path.join(self.work.name, "no-such-dir", "x.csv")
        directory = self.work.name
        cases = [
            # (make a reader, error text)
            (lambda lib: csv_ctypes.Reader(missing, library=lib),
             "Error opening CSV file for reading: %s : %s" % (missing, os.strerror(errno.ENOENT))),
            (lambda lib: csv_ctypes.Reader(directory, library=lib),
             "Error opening CSV file for reading: %s : %s" % (directory, os.strerror(errno.EISDIR))),
            (lambda lib: csv_ctypes.Reader(text=b"a,b", delimiter='"', library=lib),
             "Supplied delimiter is not supported"),
            (lambda lib: csv_ctypes.Reader(self.write("d.csv", b"a"), delimiter="\n", library=lib),
             "Supplied delimiter is not supported"),
        ]
        for name, lib in row_paths():
            for make, text in cases:
                with self.subTest(path=name, text=text):
                    with make(lib) as reader:
                        for attempt in range(2):  # the failure is reported again, not taken for the end
                            with self.assertRaises(csv_ctypes.CsvError) as caught:
                                next(reader)
                            self.assertEqual(str(caught.exception), text)
                            self.assertEqual(caught.exception.raw, text.encode())

    def test_header_of_an_unreadable_input_raises(self):
        missing = os.path.join(self.work.name, "missing.csv")
        with csv_ctypes.Reader(missing, header=True) as reader:
            with self.assertRaises(csv_ctypes.CsvError) as caught:
                reader.header
            self.assertTrue(str(caught.exception).startswith("Error opening CSV file for reading: "))
            # Once the file exists, the same reader reads it: the header read is retried.
            self.write("missing.csv", b"h\nv\n")
            self.assertEqual((reader.header, list(reader)), ([b"h"], [[b"v"]]))

    def test_parser_error_texts_through_the_raw_calls(self):
        parser = LIB.CsvParser_new(None, None, 0)
        try:
            self.assertIsNone(LIB.CsvParser_getErrorMessage(parser))
            self.assertFalse(LIB.CsvParser_getRow(parser))
            self.assertEqual(LIB.CsvParser_getErrorMessage(parser), b"Supplied CSV file path is NULL")
        finally:
            LIB.CsvParser_destroy(parser)
        parser = LIB.CsvParser_new_from_string(b"a,b\n", None, 0)
        try:
            self.assertFalse(LIB.CsvParser_getHeader(parser))
            self.assertEqual(
                LIB.CsvParser_getErrorMessage(parser),
                b"Cannot supply header, as current CsvParser object does not support header",
            )
            LIB._CsvParser_setErrorMessage(parser, b"custom")
            self.assertEqual(LIB.CsvParser_getErrorMessage(parser), b"custom")
        finally:
            LIB.CsvParser_destroy(parser)

    def test_reader_needs_exactly_one_source(self):
        for arguments in ({}, {"path": "x.csv", "text": b"a"}):
            with self.subTest(arguments=arguments):
                with self.assertRaises(TypeError):
                    csv_ctypes.Reader(**arguments)

    def test_delimiters_accepted(self):
        accepted = {d: LIB._CsvParser_delimiterIsAccepted(d)
                    for d in (b",", b"\t", b";x", b"\xff", b"", b"\n", b"\r", b'"')}
        self.assertEqual(accepted, {b",": 1, b"\t": 1, b";x": 1, b"\xff": 1,
                                    b"": 0, b"\n": 0, b"\r": 0, b'"': 0})


class Release(TempDir):
    """Every parser the Reader creates is destroyed once, and every row it
    takes with CsvParser_getRow is released once, on every way out."""

    def test_every_parser_and_row_is_released_once(self):
        data = b"a,b\nc,d\ne,f\n"

        def with_block(lib):
            with csv_ctypes.Reader(text=data, library=lib) as reader:
                list(reader)
            self.assertTrue(reader.closed)

        def close_twice(lib):
            reader = csv_ctypes.Reader(text=data, header=True, library=lib)
            next(reader)
            reader.close()
            reader.close()
            with self.assertRaises(ValueError):
                next(reader)

        def exception_inside_with(lib):
            with self.assertRaises(KeyError):
                with csv_ctypes.Reader(text=data, library=lib) as reader:
                    next(reader)
                    raise KeyError("host failure")

        def abandoned_mid_iteration(lib):
            reader = csv_ctypes.Reader(self.write("r.csv", data), library=lib)
            next(reader)
            del reader
            gc.collect()

        def failed_reads(lib):
            reader = csv_ctypes.Reader(text=data, delimiter='"', library=lib)
            for _ in range(3):
                with self.assertRaises(csv_ctypes.CsvError):
                    next(reader)
            del reader

        for way in (with_block, close_twice, exception_inside_with, abandoned_mid_iteration,
                    failed_reads):
            for name, lib in row_paths():
                with self.subTest(path=name, way=way.__name__):
                    log = counting(lib)
                    way(lib)
                    gc.collect()
                    self.assertEqual(len(log["parsers"]), 1)
                    self.assertEqual(log["destroyed"], log["parsers"])
                    self.assertEqual(sorted(log["released"]), sorted(log["rows"]))
                    if lib.has_free_row and not lib.has_view:
                        self.assertEqual(log["free_rows"], len(log["rows"]), "one call per row")
                    if lib.has_view:
                        self.assertGreater(log["views"], 0, "rows come through the view")
                        self.assertEqual(log["rows"], [], "and never through CsvParser_getRow")

    def test_the_view_is_used_when_the_library_has_it(self):
        self.assertEqual(LIB.has_view, hasattr(LIB.cdll, "CsvParser_getRowView"))
        self.assertEqual(LIB.has_free_row, hasattr(LIB.cdll, "CsvParser_free_row"))
        off = csv_ctypes.Library(LIBRARY_PATH, view=False, free_row=False)
        self.assertEqual((off.has_view, off.has_free_row), (False, False))

    def test_readers_dropped_without_close_hold_no_file_open(self):
        # With a low limit on open files, leaked streams would make fopen fail.
        path = self.write("f.csv", b"a,b\n" * 100)
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(64, hard), hard))
        try:
            for _ in range(300):
                reader = csv_ctypes.Reader(path)
                self.assertEqual(next(reader), [b"a", b"b"])
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    def test_many_readers_leave_memory_flat(self):
        text = b"\n".join(b"%d,%s,%s" % (i, b"x" * 300, b"y" * 20) for i in range(40))

        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * resource.getpagesize()

        def run(count):
            for i in range(count):
                reader = csv_ctypes.Reader(text=text)
                self.assertEqual(len(list(reader)), 40)
                if i % 2:
                    reader.close()  # the others are released when collected

        run(200)
        before = resident()
        run(3000)  # a leaked parser copy alone would be 3000 x 13 KB
        gc.collect()
        self.assertLess(resident() - before, 8 << 20)


def needs(name):
    return unittest.skipUnless(hasattr(LIB, name), "the library has no %s" % name)


class Options(TempDir):
    """Options reach the parser, and a refused row becomes a CsvError that
    says where the row began; the next read goes on as the option says."""

    # (input, options, what successive reads give: a row, or the error text)
    CASES = [
        (b"\xef\xbb\xbfa,b\nc,d", csv_ctypes.SKIP_BOM, [[b"a", b"b"], [b"c", b"d"]]),
        (b"\xef\xbb\xbfa,b", 0, [[b"\xef\xbb\xbfa", b"b"]]),
        (b'x\na,"bc\nd', csv_ctypes.STRICT_QUOTES,
         [[b"x"], "Unterminated quoted field starting at line 2, byte 4"]),
        (b'x\na,"bc\nd', 0, [[b"x"], [b"a", b"bc\nd"]]),
        (b"a,b\nc\nd,e\n", csv_ctypes.STRICT_FIELD_COUNT,
         [[b"a", b"b"], "Row 2 has 1 fields, expected 2 (line 2)", [b"d", b"e"]]),
    ]

    @needs("CsvParser_setOptions")
    def test_options_on_every_path_and_mode(self):
        for name, lib in row_paths():
            for data, options, reads in self.CASES:
                path = self.write("o.csv", data)
                for mode, make in (
                    ("text", lambda: csv_ctypes.Reader(text=data, options=options, library=lib)),
                    ("file", lambda: csv_ctypes.Reader(path, options=options, library=lib)),
                ):
                    with self.subTest(path=name, mode=mode, data=data, options=options):
                        got = []
                        with make() as reader:
                            while True:
                                try:
                                    got.append(next(reader))
                                except StopIteration:
                                    break
                                except csv_ctypes.CsvError as error:
                                    got.append(str(error))
                        self.assertEqual(got, reads)

    @needs("CsvParser_setOptions")
    def test_unknown_options_are_refused(self):
        with self.assertRaises(ValueError):
            csv_ctypes.Reader(text=b"a", options=0x80)

    def test_options_without_the_call_are_refused(self):
        lib = csv_ctypes.Library(LIBRARY_PATH)
        if hasattr(lib, "CsvParser_setOptions"):
            del lib.CsvParser_setOptions
        log = counting(lib)
        with self.assertRaises(NotImplementedError):
            csv_ctypes.Reader(text=b"a", options=csv_ctypes.STRICT_QUOTES, library=lib)
        self.assertEqual(log["destroyed"], log["parsers"])

    @needs("CsvParser_getRowPosition")
    def test_positions_of_rows_errors_and_open_quotes(self):
        text = b'h\r\n"a\nb",c\nd,"e'
        with csv_ctypes.Reader(text=text) as reader:
            self.assertIsNone(reader.position)
            got = [(row, reader.position, reader.open_quote) for row in reader]
        P = csv_ctypes.Position
        self.assertEqual(got, [
            ([b"h"], P(0, 1, 1), None),
            ([b"a\nb", b"c"], P(3, 2, 2), None),
            ([b"d", b"e"], P(11, 4, 3), P(13, 4, 3)),
        ])
        with csv_ctypes.Reader(text=b'x\n"ab', options=csv_ctypes.STRICT_QUOTES) as reader:
            next(reader)
            with self.assertRaises(csv_ctypes.CsvError) as caught:
                next(reader)
            self.assertEqual(caught.exception.position, P(2, 2, 2))


class EntryPoints(TempDir):
    """The convenience functions with host-owned buffers."""

    SAMPLE = b'"12\r\n\r3","456\n",787,"99\r99"'

    def test_field_count_and_fields(self):
        self.assertEqual(LIB.field_count(self.SAMPLE), (0, 4))
        got = [LIB.field(self.SAMPLE, column) for column in range(0, 6)]
        self.assertEqual(got, [(1, b""), (0, b"12\\\\n\\\\3"), (0, b"456\\\\n\\\\"),
                               (0, b"787"), (0, b"9999"), (2, b"")])

    def test_file_conversions_and_status_texts(self):
        out = os.path.join(self.work.name, "out.txt")
        self.assertEqual(LIB.text_to_file(out, self.SAMPLE), (0, b"Success!"))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"12\\\\n\\\\3\n456\\\\n\\\\\n787\n9999\n")

        source = self.write("in.csv", b'a,b\n"c\nd",e\n')
        self.assertEqual(LIB.file_to_file(out, source), (0, b"Success!"))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"a\nb\n$%&*!\nc\\\\n\\\\d\ne\n$%&*!\n")

        nowhere = os.path.join(self.work.name, "no-such-dir", "out.txt")
        self.assertEqual(LIB.text_to_file(nowhere, b"a"), (1, b"Failed to open Output File"))
        self.assertEqual(LIB.file_to_file("", source), (1, b"Blank Output File Name"))

    @needs("parseCSVFileToFileWithOptions")
    def test_options_and_reasons_of_the_calls(self):
        mark = b"\xef\xbb\xbf"
        source = self.write("marked.csv", mark + b"id,name\n1,Ann\n")
        out = os.path.join(self.work.name, "out.txt")
        # The mark is copied by default and dropped with SKIP_BOM.
        for options, first in ((0, mark + b"id"), (csv_ctypes.SKIP_BOM, b"id")):
            with self.subTest(options=options):
                result = LIB.file_to_file(out, source, options=options)
                self.assertEqual((result, result.reason), ((0, b"Success!"), b""))
                with open(out, "rb") as f:
                    self.assertEqual(f.read().split(b"\n")[0], first)
                self.assertEqual(LIB.field(mark + b"id,x", 1, options=options), (0, first))
        # A missing input and a directory: one status text, two reasons.
        missing = os.path.join(self.work.name, "missing.csv")
        for path, error in ((missing, errno.ENOENT), (self.work.name, errno.EISDIR)):
            with self.subTest(path=path):
                result = LIB.file_to_file(out, path)
                self.assertEqual(result, (1, b"Failed to open Input File"))
                self.assertEqual(result.reason, os.fsencode(
                    "Error opening CSV file for reading: %s : %s" % (path, os.strerror(error))))
        cases = [
            # (call, result, reason)
            (lambda: LIB.field_count(b'a,"b', options=csv_ctypes.STRICT_QUOTES), (3, 0),
             b"Unterminated quoted field starting at line 1, byte 2"),
            (lambda: LIB.field(b"a,b", 3), (2, b""), b"Supplied column is past the first row"),
            (lambda: LIB.text_to_file(out, b"a", options=0x40), (1, b"Unsupported Options"),
             b"Supplied options are not supported"),
            (lambda: LIB.text_to_file("/dev/full", b"a,b"), (1, b"Error writing Output File"),
             os.fsencode("Error writing output file: /dev/full : %s" % os.strerror(errno.ENOSPC))),
        ]
        for call, expected, reason in cases:
            with self.subTest(reason=reason):
                result = call()
                self.assertEqual((result, result.status, result.reason), (expected, expected[0],
                                                                            reason))

    def test_options_need_the_calls_with_options(self):
        lib = csv_ctypes.Library(LIBRARY_PATH)
        for name in ("CSVFieldCountWithOptions", "parseCSVToBufferWithOptions",
                     "parseCSVToFileWithOptions", "parseCSVFileToFileWithOptions"):
            if hasattr(lib, name):
                delattr(lib, name)
        self.assertEqual(lib.field_count(b"a,b").reason, None)
        with self.assertRaises(NotImplementedError):
            lib.field_count(b"a,b", options=csv_ctypes.SKIP_BOM)
        with self.assertRaises(NotImplementedError):
            lib.file_to_file("out", "in", options=csv_ctypes.SKIP_BOM)

    def test_replace_result_is_copied_and_freed(self):
        cases = [(b"a\nb\n", b"\n", b"\\\\n\\\\", b"a\\\\n\\\\b\\\\n\\\\"),
                 (b"aaa", b"aa", b"b", b"ba"), (b"abc", b"x", b"y", b"abc"), (b"", b"a", b"b", b"")]
        for text, pattern, replacement, result in cases:
            with self.subTest(text=text, pattern=pattern):
                self.assertEqual(LIB.replace_bytes(text, pattern, replacement), result)


class SplitParts(TempDir):
    """The split and its parts' readers: on four threads at once, the rows and
    positions of the parts in order are those of one reader over the input."""

    TEXT = b"id,note\n" + b"".join(
        b'%d,"two\nlines, ""quoted"""\r\n' % i if i % 3 == 0 else b"%d,plain\n" % i
        for i in range(3000))

    def read_parts(self, split):
        import threading
        results = [None] * len(split.parts)

        def read(part):
            with split.reader(part) as reader:
                rows = []
                for row in reader:
                    rows.append((row, reader.position))
                results[part] = (rows, reader.header)

        threads = [threading.Thread(target=read, args=(i,)) for i in range(len(split.parts))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return results

    def test_four_threads_read_what_one_reader_reads(self):
        path = self.write("big.csv", self.TEXT)
        for source in ({"path": path}, {"text": self.TEXT}):
            with csv_ctypes.Reader(header=True, **source) as whole:
                expected = [(row, whole.position) for row in whole]
                header = whole.header
            with csv_ctypes.Split(header=True, parts=4, threads=4, **source) as split:
                self.assertEqual(len(split.parts), 4)
                self.assertEqual(split.header, header)
                self.assertEqual(split.parts[0][2], csv_ctypes.Position(8, 2, 2))
                results = self.read_parts(split)
            got = [read for rows, _ in results for read in rows]
            self.assertEqual(got, expected)
            self.assertEqual({part_header[0] for _, part_header in results}, {b"id"})

    def test_a_split_that_fails_raises_the_library_text(self):
        with self.assertRaises(csv_ctypes.CsvError) as raised:
            csv_ctypes.Split(os.path.join(self.work.name, "missing.csv"))
        self.assertTrue(str(raised.exception).startswith("Error opening CSV file for reading:"))
        with self.assertRaises(csv_ctypes.CsvError) as raised:
            csv_ctypes.Split(text=b"a\n", threads=0)
        self.assertEqual(str(raised.exception), "Supplied thread count is less than 1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
