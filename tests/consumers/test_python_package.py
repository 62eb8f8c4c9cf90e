#!/usr/bin/env python3
"""The package csv_ctypes as a user meets it: where it finds the library, what
it says when it cannot, and its command line `python -m csv_ctypes`.

    CSV_LIBRARY=path/libCSV.so.1 python3 test_python_package.py

It tests the package that Python imports (an installed one, or the one that
PYTHONPATH names); without one, the source tree's python/csv_ctypes. Set
CSV_EXPECT_PACKAGE_IN to the folder the package must come from, and
CSV_EXPECT_INSTALLED_LIBRARY to the library installed with it, to test an
installation.
"""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_TREE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
try:
    import csv_ctypes
except ImportError:
    sys.path.insert(0, os.path.join(SOURCE_TREE, "python"))
    import csv_ctypes

PACKAGE = os.path.dirname(os.path.abspath(csv_ctypes.__file__))
# The library the tests load, from the environment or the package's own lookup.
LIBRARY = os.environ.get("CSV_LIBRARY") or csv_ctypes.Library().path
SAMPLE = os.path.join(SOURCE_TREE, "examples", "data.csv")
SAMPLE_ROWS = """header: [b'name', b'city', b'note']
row 1: [b'Ann', b'Oslo, Norway', b'said "hi"']
row 2: [b'Bob', b'Bergen', b'line one\\nline two']
row 3: [b'Chlo\\xc3\\xa9', b'Z\\xc3\\xbcrich', b'']
3 rows
"""


def system_loader_has_the_library():
    try:
        ctypes.CDLL(csv_ctypes.SONAME)
    except OSError:
        return False
    return True


class Package(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.work = work.name

    def copy_package(self):
        """The package copied on its own into a fresh folder: no source tree
        beside it, and no note of an installed library."""
        target = os.path.join(self.work, "site")
        shutil.copytree(PACKAGE, os.path.join(target, "csv_ctypes"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        note = os.path.join(target, "csv_ctypes", "_installed.py")
        if os.path.exists(note):
            os.remove(note)
        return target

    def run_package(self, arguments, path=None, **environment):
        """`python -m csv_ctypes ARGUMENTS` from the work folder, with the
        package on `path` (default: where it was imported from) and only the
        library settings given."""
        env = {key: value for key, value in os.environ.items()
               if key not in ("CSV_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
        env["PYTHONPATH"] = path or os.path.dirname(PACKAGE)
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        env.update(environment)
        return subprocess.run([sys.executable, "-m", "csv_ctypes"] + arguments, cwd=self.work,
                              env=env, capture_output=True, text=True, timeout=60)

    def write(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    @unittest.skipUnless(os.environ.get("CSV_EXPECT_PACKAGE_IN"), "not an installation")
    def test_the_installed_package_is_the_one_tested(self):
        expected = os.path.realpath(os.environ["CSV_EXPECT_PACKAGE_IN"])
        self.assertTrue(os.path.realpath(PACKAGE).startswith(expected + os.sep), PACKAGE)

    @unittest.skipUnless(os.environ.get("CSV_EXPECT_INSTALLED_LIBRARY"), "not an installation")
    def test_finds_the_library_installed_with_it(self):
        # The package where it was installed: its note of the library is
        # relative to that place.
        site = os.path.dirname(PACKAGE)
        done = self.run_package(["--header", SAMPLE], path=site)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, SAMPLE_ROWS, ""))
        # And the package says which it loaded.
        done = subprocess.run(
            [sys.executable, "-c", "import csv_ctypes; print(csv_ctypes.Library().path)"],
            env={"PYTHONPATH": site, "PATH": os.environ.get("PATH", "")}, cwd=self.work,
            capture_output=True, text=True, timeout=60)
        self.assertEqual(os.path.realpath(done.stdout.strip()),
                         os.path.realpath(os.environ["CSV_EXPECT_INSTALLED_LIBRARY"]))

    def test_finds_the_library_through_csv_library_and_the_loaders_path(self):
        site = self.copy_package()
        for how, environment in (("CSV_LIBRARY", {"CSV_LIBRARY": LIBRARY}),
                                 ("LD_LIBRARY_PATH", {"LD_LIBRARY_PATH": os.path.dirname(LIBRARY)})):
            with self.subTest(how=how):
                done = self.run_package(["--header", SAMPLE], path=site, **environment)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, SAMPLE_ROWS, ""))

    @unittest.skipIf(system_loader_has_the_library(), "the system's loader has a libCSV")
    def test_without_a_library_one_line_says_how_to_fix_it(self):
        site = self.copy_package()
        cases = [
            # (environment, arguments, start of the line, what it must name)
            ({}, [SAMPLE], "csv_ctypes: libCSV was not found", "CSV_LIBRARY="),
            ({"CSV_LIBRARY": os.path.join(self.work, "nowhere.so")}, [SAMPLE],
             "csv_ctypes: cannot load CSV_LIBRARY=", "nowhere.so"),
            ({}, ["--lib", os.path.join(self.work, "gone.so"), SAMPLE],
             "csv_ctypes: cannot load the library", "gone.so"),
        ]
        for environment, arguments, start, named in cases:
            with self.subTest(environment=environment, arguments=arguments):
                done = self.run_package(arguments, path=site, **environment)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith(start), lines[0])
                self.assertIn(named, lines[0])
                self.assertNotIn("Traceback", done.stderr)
        # As a module, the same line is an OSError.
        code = "import csv_ctypes\ntry:\n csv_ctypes.Library()\nexcept OSError as e:\n print(e)"
        done = subprocess.run([sys.executable, "-c", code], env={"PYTHONPATH": site}, cwd=self.work,
                              capture_output=True, text=True, timeout=60)
        self.assertTrue(done.stdout.startswith("csv_ctypes: libCSV was not found"), done.stdout)

    def test_command_line_options(self):
        mark = b"\xef\xbb\xbf"
        marked = self.write("marked.csv", mark + b"id,name\n1,Ann\n")
        open_quote = self.write("open.csv", b'a,b\nc,"d\n')
        ragged = self.write("ragged.csv", b"a,b\nc\nd,e\n")
        cases = [
            # (arguments, exit code, standard output, start of standard error)
            ([marked], 0, "row 1: [b'\\xef\\xbb\\xbfid', b'name']\nrow 2: [b'1', b'Ann']\n2 rows\n",
             ""),
            (["--skip-bom", marked], 0, "row 1: [b'id', b'name']\nrow 2: [b'1', b'Ann']\n2 rows\n",
             ""),
            ([open_quote], 0, "row 1: [b'a', b'b']\nrow 2: [b'c', b'd\\n']\n2 rows\n", ""),
            (["--strict-quotes", open_quote], 1, "row 1: [b'a', b'b']\n",
             "read failed: Unterminated quoted field starting at line 2, byte 6"),
            (["--strict-field-count", ragged], 1, "row 1: [b'a', b'b']\n",
             "read failed: Row 2 has 1 fields, expected 2 (line 2)"),
            (["--delimiter", ";", "--header", "--skip-bom", marked], 0,
             "header: [b'id,name']\nrow 1: [b'1,Ann']\n1 rows\n", ""),
            ([os.path.join(self.work, "missing.csv")], 1, "",
             "read failed: Error opening CSV file for reading: "),
        ]
        for arguments, code, stdout, stderr in cases:
            with self.subTest(arguments=arguments):
                done = self.run_package(arguments, CSV_LIBRARY=LIBRARY)
                self.assertEqual((done.returncode, done.stdout), (code, stdout), done.stderr)
                self.assertTrue(done.stderr.startswith(stderr), done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1 if stderr else 0, done.stderr)

    def test_version_is_the_librarys(self):
        self.assertEqual(csv_ctypes.__version__, csv_ctypes.Library(LIBRARY).version)


if __name__ == "__main__":
    unittest.main(verbosity=2)
