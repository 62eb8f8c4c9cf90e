#!/usr/bin/env python3
"""libCSV as a foreign host sees it: the ctypes records and signatures of
examples/csv_ctypes.py against the real library.

    CSV_LIBRARY=path/libCSV.so python3 test_ctypes_host.py
"""

import ctypes
import errno
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
import csv_ctypes  # noqa: E402

LIB, LIBC = csv_ctypes.load()


class Records(unittest.TestCase):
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
            self.assertEqual(csv_ctypes.row_fields(LIB, row), [b"v1", b"v2"])
            csv_ctypes.release_row(LIB, LIBC, row)

            self.assertTrue(p.headerRow)
            self.assertEqual(csv_ctypes.row_fields(LIB, p.headerRow), [b"h1", b"h2"])
            self.assertEqual(ctypes.addressof(p.headerRow.contents),
                             ctypes.addressof(LIB.CsvParser_getHeader(parser).contents))
            self.assertEqual(p.textPosition, len(text))

            self.assertFalse(LIB.CsvParser_getRow(parser))
            self.assertEqual(p.errorMessage, b"Reached EOF")
            self.assertEqual(LIB.CsvParser_getErrorMessage(parser), b"Reached EOF")
        finally:
            LIB.CsvParser_destroy(parser)

    def test_file_parser_members_and_open_stream(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "t.csv").encode()
            with open(path, "wb") as f:
                f.write(b"a\tb\n")
            parser = LIB.CsvParser_new(path, b"\t", 0)
            try:
                p = parser.contents
                self.assertEqual((p.sourcePath, p.delimiter, p.hasHeader, p.fromString),
                                 (path, b"\t", 0, 0))
                self.assertEqual((p.inputFile, p.sourceText), (None, None))
                self.assertEqual(csv_ctypes.read_rows(LIB, LIBC, parser),
                                 ([[b"a", b"b"]], b"Reached EOF"))
                self.assertIsNotNone(p.inputFile)
            finally:
                LIB.CsvParser_destroy(parser)


class Rows(unittest.TestCase):
    """Rows come back as lists of bytes, every byte as the library read it."""

    def test_text_cases(self):
        cases = [
            # (text, delimiter, rows)
            (b"a,b,c\nd,e\n", b",", [[b"a", b"b", b"c"], [b"d", b"e"]]),
            (b'"x, y","say ""hi""",\r\n', b",", [[b"x, y", b'say "hi"', b""]]),
            (b'"multi\nline";z', b";", [[b"multi\nline", b"z"]]),
            ("Zürich,東京\n".encode(), b",", [["Zürich".encode(), "東京".encode()]]),
            (b"\xff\xfe\x01,\x7f", b",", [[b"\xff\xfe\x01", b"\x7f"]]),
            (b"", b",", []),
        ]
        for text, delimiter, rows in cases:
            with self.subTest(text=text):
                self.assertEqual(csv_ctypes.read_text(LIB, LIBC, text, delimiter),
                                 (rows, b"Reached EOF"))

    def test_wide_row_past_the_first_field_array(self):
        fields = [("f%d" % i).encode() for i in range(130)]
        rows, reason = csv_ctypes.read_text(LIB, LIBC, b",".join(fields))
        self.assertEqual((rows, reason), ([fields], b"Reached EOF"))

    def test_file_with_header(self):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "people.csv")
            with open(path, "wb") as f:
                f.write(b"name,age\r\nAnn,31\r\nBob,\r\n")
            self.assertEqual(csv_ctypes.read_file(LIB, LIBC, path, has_header=True),
                             ([b"name", b"age"], [[b"Ann", b"31"], [b"Bob", b""]], b"Reached EOF"))


class Errors(unittest.TestCase):
    """Failures reach the host as a null result plus the parser's error text."""

    def test_error_texts(self):
        missing = os.path.join(tempfile.gettempdir(), "csv-ctypes-no-such-dir", "x.csv")
        opening = "Error opening CSV file for reading: %s : %s" % (missing, os.strerror(errno.ENOENT))
        cases = [
            (lambda: LIB.CsvParser_new(missing.encode(), None, 0), opening.encode()),
            (lambda: LIB.CsvParser_new(None, None, 0), b"Supplied CSV file path is NULL"),
            (lambda: LIB.CsvParser_new_from_string(None, None, 0), b"Supplied CSV string is NULL"),
            (lambda: LIB.CsvParser_new_from_string(b"a", b'"', 0),
             b"Supplied delimiter is not supported"),
        ]
        for make, text in cases:
            with self.subTest(text=text):
                parser = make()
                try:
                    self.assertIsNone(LIB.CsvParser_getErrorMessage(parser))
                    self.assertFalse(LIB.CsvParser_getRow(parser))
                    self.assertEqual(LIB.CsvParser_getErrorMessage(parser), text)
                finally:
                    LIB.CsvParser_destroy(parser)

    def test_header_from_a_parser_without_one(self):
        parser = LIB.CsvParser_new_from_string(b"a,b\n", None, 0)
        try:
            self.assertFalse(LIB.CsvParser_getHeader(parser))
            self.assertEqual(
                LIB.CsvParser_getErrorMessage(parser),
                b"Cannot supply header, as current CsvParser object does not support header",
            )
        finally:
            LIB.CsvParser_destroy(parser)

    def test_set_error_message_and_delimiters(self):
        parser = LIB.CsvParser_new_from_string(b"", None, 0)
        try:
            LIB._CsvParser_setErrorMessage(parser, b"custom")
            self.assertEqual(LIB.CsvParser_getErrorMessage(parser), b"custom")
        finally:
            LIB.CsvParser_destroy(parser)
        accepted = {d: LIB._CsvParser_delimiterIsAccepted(d)
                    for d in (b",", b"\t", b";x", b"\xff", b"", b"\n", b"\r", b'"')}
        self.assertEqual(accepted, {b",": 1, b"\t": 1, b";x": 1, b"\xff": 1,
                                    b"": 0, b"\n": 0, b"\r": 0, b'"': 0})


class EntryPoints(unittest.TestCase):
    """The convenience functions with host-owned buffers."""

    SAMPLE = b'"12\r\n\r3","456\n",787,"99\r99"'

    def test_field_count_and_fields(self):
        self.assertEqual(csv_ctypes.field_count(LIB, self.SAMPLE), (0, 4))
        got = [csv_ctypes.field(LIB, self.SAMPLE, column) for column in range(0, 6)]
        self.assertEqual(got, [(1, b""), (0, b"12\\\\n\\\\3"), (0, b"456\\\\n\\\\"),
                               (0, b"787"), (0, b"9999"), (2, b"")])

    def test_file_conversions_and_status_texts(self):
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "out.txt")
            self.assertEqual(csv_ctypes.text_to_file(LIB, out, self.SAMPLE), (0, b"Success!"))
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"12\\\\n\\\\3\n456\\\\n\\\\\n787\n9999\n")

            source = os.path.join(work, "in.csv")
            with open(source, "wb") as f:
                f.write(b'a,b\n"c\nd",e\n')
            self.assertEqual(csv_ctypes.file_to_file(LIB, out, source), (0, b"Success!"))
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"a\nb\n$%&*!\nc\\\\n\\\\d\ne\n$%&*!\n")

            nowhere = os.path.join(work, "no-such-dir", "out.txt")
            self.assertEqual(csv_ctypes.text_to_file(LIB, nowhere, b"a"),
                             (1, b"Failed to open Output File"))
            self.assertEqual(csv_ctypes.file_to_file(LIB, "", source),
                             (1, b"Blank Output File Name"))

    def test_replace_result_is_copied_and_freed(self):
        cases = [(b"a\nb\n", b"\n", b"\\\\n\\\\", b"a\\\\n\\\\b\\\\n\\\\"),
                 (b"aaa", b"aa", b"b", b"ba"), (b"abc", b"x", b"y", b"abc"), (b"", b"a", b"b", b"")]
        for text, pattern, replacement, result in cases:
            with self.subTest(text=text, pattern=pattern):
                self.assertEqual(csv_ctypes.replace(LIB, LIBC, text, pattern, replacement), result)


if __name__ == "__main__":
    unittest.main(verbosity=2)
