#!/usr/bin/env python3
"""How fast the Python package reads rows: 200 000 rows of six fields through
the row view (one foreign call per row) and the long way (CsvParser_getRow,
then CsvParser_getFields, CsvParser_destroy_row and free: three calls per row).

    python3 bench/python_speed.py [--rows N] [--rounds R] [--lib PATH]

From the top of the source tree after a build (it loads the library as the
package does: --lib, $CSV_LIBRARY, build/default, build/demo, build/lib, the
system's loader). Prints the fastest of R rounds of each, in seconds, of
reading a file into lists of bytes.
"""

import argparse
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import csv_ctypes  # noqa: E402


def sample(rows):
    """`rows` rows of six fields: numbers, words, a quoted field with a comma."""
    return "".join('%d,item%d,%d.%02d,Oslo,"Smith, Ann",%s\n' % (i, i % 977, i % 1000, i % 100,
                                                                  "x" * (i % 7))
                   for i in range(rows)).encode()


def fastest(rounds, read):
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        read()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--rows", type=int, default=200000)
    arguments.add_argument("--rounds", type=int, default=5)
    arguments.add_argument("--lib", help="path of libCSV.so.1")
    options = arguments.parse_args()

    ways = [
        ("through the view", csv_ctypes.Library(options.lib)),
        ("the long way", csv_ctypes.Library(options.lib, view=False, free_row=False)),
    ]
    with tempfile.NamedTemporaryFile(suffix=".csv") as data:
        data.write(sample(options.rows))
        data.flush()
        print("%d rows of six fields, %s, fastest of %d rounds:"
              % (options.rows, ways[0][1].path, options.rounds))
        for name, library in ways:
            def read():
                with csv_ctypes.Reader(data.name, library=library) as reader:
                    count = sum(1 for _ in reader)
                assert count == options.rows, count

            print("  %-17s %.2f s" % (name, fastest(options.rounds, read)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
