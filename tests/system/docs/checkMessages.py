#!/usr/bin/env python3
"""Checks that docs/troubleshooting.md names every message the hosts print: each text the code
of towerhost, towerview and their libraries puts into a failure (Fail(...), an error string, a
line on standard error) must stand in the page as it is written, so that a new or changed
message cannot go without its row.

  tests/system/docs/checkMessages.py SOURCE_TREE
"""
import os
import re
import sys

# Where the hosts' messages are made, each platform's own sources included.
FOLDERS = ["host/towerhost/src", "host/towerhost/src/windows", "host/towerview/src", "host/towerrender/src",
           "host/towerrender/src/windows"]
FILES = ["sdk/platform/src/kivModuleLoad.cpp", "sdk/platform/src/kivFileOut.cpp",
         "sdk/platform/src/windows/kivModuleLoad.cpp", "sdk/platform/src/windows/kivFileOut.cpp"]
# A statement that makes a message: a failure, an error string filled, a line on standard error.
STATEMENT = re.compile(r"(?:\bFail\(|\*error \+?= |\berror_? = |\bmessage = |\bSet\(error, |"
                       r"fprintf\(stderr, |\*e = )(.*?);\s*$", re.S | re.M)
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
# printf's conversions split a literal into the fixed parts a reader sees.
CONVERSION = re.compile(r"%[-+ #0]*[0-9.*]*(?:zu|llu|lu|ld|lld|[sdufgxc])")
# Words too few to stand for one message.
SHORTEST = 14


def fragments(source):
    """The fixed texts of every message the source file makes."""
    found = []
    for statement in STATEMENT.finditer(source):
        text = statement.group(1)
        if "kivPluginCall(" in text:  # the names of calls into a plug-in, not messages
            continue
        for literal in LITERAL.findall(text):
            literal = bytes(literal, "utf-8").decode("unicode_escape")
            for part in CONVERSION.split(literal):
                part = part.strip(" \n'\":,;.(")
                if len(part) >= SHORTEST:
                    found.append(part)
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: checkMessages.py SOURCE_TREE", file=sys.stderr)
        return 2
    root = sys.argv[1]
    with open(os.path.join(root, "docs", "troubleshooting.md"), encoding="utf-8") as f:
        page = f.read().replace("\\|", "|")
    paths = [os.path.join(folder, name) for folder in FOLDERS
             for name in sorted(os.listdir(os.path.join(root, folder))) if name.endswith(".cpp")] + FILES
    missing = []
    for path in paths:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            for part in fragments(f.read()):
                if part not in page:
                    missing.append(f"{path}: '{part}'")
    for line in missing:
        print(f"checkMessages: docs/troubleshooting.md does not name the message of {line}", file=sys.stderr)
    if missing:
        print(f"checkMessages: {len(missing)} messages without their row in docs/troubleshooting.md",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
