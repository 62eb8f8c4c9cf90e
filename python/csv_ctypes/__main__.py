"""python3 -m csv_ctypes [options] FILE.csv: every row of the file."""
import sys

from . import main

sys.exit(main())
