#!/usr/bin/env python3
"""Keeps the guide's code honest.

check_snippets.py GUIDE.md
    Every ```cpp and ```cmake block of the guide must be a run of lines of a file that is
    compiled in CI (examples/, docs/snippets/, the `vxhost new` templates), leading
    whitespace aside. A line `// ...` in a block skips lines of the file.
check_snippets.py --output FILE GUIDE.md
    The ```text block after the marker <!-- output of block_timeline --> must equal FILE.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCES = [*ROOT.glob("examples/*/*.cpp"), *ROOT.glob("examples/*/*.h"),
           *ROOT.glob("examples/*/CMakeLists.txt"), *ROOT.glob("docs/snippets/*.cpp"),
           *ROOT.glob("docs/snippets/*.h"), *ROOT.glob("docs/snippets/CMakeLists.txt"),
           *ROOT.glob("host/tool/new_module/*.in")]
BLOCK = re.compile(r"^```(cpp|cmake)\n(.*?)^```", re.M | re.S)


def pieces(block):
    """The block's lines, stripped, split at `// ...` elisions."""
    result = [[]]
    for line in block.splitlines():
        if line.strip() in ("// ...", "# ..."):
            result.append([])
        else:
            result[-1].append(line.strip())
    return [piece for piece in result if piece]


def found_in(lines, piece, start):
    for i in range(start, len(lines) - len(piece) + 1):
        if lines[i:i + len(piece)] == piece:
            return i + len(piece)
    return None


def block_source(block):
    for source in SOURCES:
        lines = [line.strip() for line in source.read_text().splitlines()]
        at = 0
        for piece in pieces(block):
            at = found_in(lines, piece, at)
            if at is None:
                break
        else:
            return source
    return None


def main(argv):
    if argv[:1] == ["--output"]:
        expected = pathlib.Path(argv[1]).read_text()
        guide = pathlib.Path(argv[2]).read_text()
        match = re.search(r"<!-- output of block_timeline -->\n```text\n(.*?)^```", guide, re.M | re.S)
        if not match or match.group(1).rstrip() != expected.rstrip():
            print(f"{argv[2]}: the block timeline differs from block_timeline's output:\n{expected}")
            return 1
        return 0
    guide = pathlib.Path(argv[0])
    failures = 0
    for match in BLOCK.finditer(guide.read_text()):
        if block_source(match.group(2)) is None:
            line = guide.read_text()[:match.start()].count("\n") + 1
            print(f"{guide}:{line}: this {match.group(1)} block is not taken from a file that builds")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
