#!/usr/bin/env python3
"""Holds the actor library's table of names (actActorPlatformNames.txt) to Clang.

Usage: checkPlatformNames.py CLANG++ REFERENCE.cpp TABLE.txt

Clang compiles the reference declarations three times: for MinGW (the names this project's
compiler gives the members) and in the platform compiler's mode for 32-bit x86 and for x64
(the decorated names an engine of that ABI calls and exports). Each column of the table must
list exactly those names, row by row in the reference's order.
"""
import re
import subprocess
import sys

# The targets whose names fill the table's first three columns.
TARGETS = [
    ("MinGW (the project's own names)", "i686-w64-windows-gnu"),
    ("the platform compiler, 32-bit x86", "i686-pc-windows-msvc"),
    ("the platform compiler, x64", "x86_64-pc-windows-msvc"),
]

DEFINE = re.compile(r'^define [^@]*@("?)([^"(]+)\1\(')


def defined_functions(clang, reference, target):
    """The functions the reference defines out of line, in order: no inline (linkonce)
    function, and of the Itanium destructors only the one a derived class calls (D2)."""
    ir = subprocess.run([clang, "--target=" + target, "-std=c++20", "-S", "-emit-llvm", "-o", "-", reference],
                        check=True, capture_output=True, text=True).stdout
    names = []
    for line in ir.splitlines():
        match = DEFINE.match(line)
        if match and "linkonce" not in line.split("@")[0]:
            name = match.group(2)
            if not re.search(r"D0Ev$", name):
                names.append(name)
    return names


def main():
    clang, reference, table = sys.argv[1:4]
    rows = [line.split() for line in open(table, encoding="utf-8") if line.strip() and not line.startswith("#")]
    failures = []
    for column, (what, target) in enumerate(TARGETS):
        try:
            expected = defined_functions(clang, reference, target)
        except (OSError, subprocess.CalledProcessError) as error:
            print(f"checkPlatformNames.py: cannot compile {reference} for {target} with {clang}: {error}")
            return 1
        listed = [row[column] if len(row) > column else "(none)" for row in rows]
        if len(listed) != len(expected):
            failures.append(f"{what}: the table has {len(listed)} rows, Clang defines {len(expected)} members")
        for number, (have, want) in enumerate(zip(listed, expected), start=1):
            if have != want:
                failures.append(f"{what}, row {number}: the table has {have}, Clang gives {want}")
    for failure in failures:
        print(f"{table}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
