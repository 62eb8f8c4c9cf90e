#!/usr/bin/env python3
"""The package csv_ctypes (python/csv_ctypes) as it lies in the source tree,
without installing it:

    python3 examples/csv_ctypes.py [--header] [--skip-bom] ... FILE.csv
    PYTHONPATH=examples python3 -c 'import csv_ctypes'

Run as a script it is `python3 -m csv_ctypes`; imported, it is the package
itself. It writes no bytecode into the tree.
"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
if __name__ == "__main__":
    import csv_ctypes

    sys.exit(csv_ctypes.main())
else:
    # Imported as csv_ctypes: this file gives way to the package of that name.
    del sys.modules[__name__]
    import csv_ctypes as _package

    sys.modules[__name__] = _package
