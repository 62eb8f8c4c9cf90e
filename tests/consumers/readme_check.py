#!/usr/bin/env python3
"""The README's code and output blocks that a comment ties to a file are that
file: the C walkthrough is examples/read_rows.c, and the output blocks are
the expected outputs that the examples' tests check.

    python3 readme_check.py README.md SOURCE_DIR

A tie is a line `<!-- is: PATH -->`, or `<!-- is: PATH from PREFIX -->` for
the file from its first line that starts with PREFIX; the fenced block right
after it must hold exactly that text.
"""

import re
import sys


def blocks(readme):
    """(path, prefix, block text, line number) for every tie."""
    lines = readme.split("\n")
    tie = re.compile(r"^<!-- is: (\S+)(?: from (.+?))? -->$")
    for number, line in enumerate(lines):
        match = tie.match(line)
        if not match:
            continue
        start = number + 1
        if start >= len(lines) or not lines[start].startswith("```"):
            yield match.group(1), match.group(2), None, number + 1
            continue
        end = start + 1
        while end < len(lines) and lines[end] != "```":
            end += 1
        yield match.group(1), match.group(2), "\n".join(lines[start + 1:end]) + "\n", number + 1


def main(readme_path, source_dir):
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    problems = []
    ties = list(blocks(readme))
    if not ties:
        problems.append("no <!-- is: PATH --> ties found")
    for path, prefix, block, line in ties:
        if block is None:
            problems.append("line %d: no fenced block after the tie to %s" % (line, path))
            continue
        with open("%s/%s" % (source_dir, path), encoding="utf-8") as f:
            text = f.read()
        if prefix:
            at = [i for i, l in enumerate(text.split("\n")) if l.startswith(prefix)]
            text = "\n".join(text.split("\n")[at[0]:]) if at else ""
        if block != text:
            problems.append("line %d: the block differs from %s%s:\n--- README\n%s--- %s\n%s"
                            % (line, path, " from " + prefix if prefix else "", block, path, text))
    for problem in problems:
        print(problem, file=sys.stderr)
    print("%d ties checked, %d differ" % (len(ties), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
