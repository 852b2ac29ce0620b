#!/usr/bin/env python3
"""Runs the command blocks that README.md and docs/*.md mark as runnable.

A block is marked by its fence's info string: ```sh runnable, optionally followed by
exit=N (the status the block must end with, default 0) and timeout=S (seconds, default 60).
Each block runs as one `bash -e -o pipefail` script in a fresh temporary folder that holds
links to the source tree's top-level entries and build/default linked to the build under
test, so the commands run exactly as the docs show them from the source tree, and whatever
they write lands in the temporary folder. See docs/testing.md, "Docs that are run".
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^(\s*)```(\S*)(.*)$")
DEFAULT_TIMEOUT = 60


class Block:
    def __init__(self, path, line, options, text):
        self.path, self.line, self.text = path, line, text
        self.exit, self.timeout = 0, DEFAULT_TIMEOUT
        for option in options:
            key, _, value = option.partition("=")
            if key not in ("exit", "timeout") or not value.isdigit():
                raise ValueError(f"{path}:{line}: unknown runnable option '{option}' "
                                 "(known: exit=N, timeout=SECONDS)")
            setattr(self, key, int(value))

    def where(self):
        """The file and the line of the block's opening fence."""
        return f"{self.path}:{self.line}"


def blocks_of(path, text):
    """The runnable blocks of one Markdown text, in order."""
    found, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        indent, words = len(match.group(1)), match.group(3).split()
        start, i = i + 1, i + 1
        while i < len(lines) and lines[i].strip() != "```":
            i += 1
        if i == len(lines):
            raise ValueError(f"{path}:{start}: a fenced block that never closes")
        if words[:1] == ["runnable"]:
            if match.group(2) != "sh":
                raise ValueError(f"{path}:{start}: a runnable block must be ```sh runnable")
            # A block inside a list item is indented with it.
            text = "".join(line[indent:] + "\n" for line in lines[start:i])
            found.append(Block(path, start, words[1:], text))
        i += 1
    return found


def folder_for(source, build):
    """A fresh folder that looks like the source tree with the build under test in build/default."""
    work = tempfile.mkdtemp(prefix="docblock-")
    for entry in os.listdir(source):
        if entry not in ("build", ".git"):
            os.symlink(os.path.join(source, entry), os.path.join(work, entry))
    os.mkdir(os.path.join(work, "build"))
    os.symlink(build, os.path.join(work, "build", "default"))
    return work


def run(block, source, build):
    """None when the block ended as it should, else what went wrong."""
    work = folder_for(source, build)
    try:
        child = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", block.text], cwd=work,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        try:
            output, _ = child.communicate(timeout=block.timeout)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            output, _ = child.communicate()
            return f"still running after {block.timeout} s, killed", output
        if child.returncode != block.exit:
            return f"ended with status {child.returncode}, expected {block.exit}", output
        return None, output
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--build", help="the build folder that stands in for build/default")
    parser.add_argument("--list", action="store_true", help="list the runnable blocks, run nothing")
    parser.add_argument("files", nargs="*", help="Markdown files (default: README.md and docs/*.md)")
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    files = args.files or ["README.md"] + sorted(
        os.path.join("docs", f) for f in os.listdir(os.path.join(source, "docs")) if f.endswith(".md"))
    blocks = []
    try:
        for name in files:
            with open(os.path.join(source, name), encoding="utf-8") as f:
                blocks += blocks_of(name, f.read())
    except (OSError, ValueError) as e:
        print(f"runDocBlocks: {e}", file=sys.stderr)
        return 1
    if not blocks:
        print(f"runDocBlocks: no runnable block in {', '.join(files)}", file=sys.stderr)
        return 1
    if args.list:
        for b in blocks:
            print(f"{b.where()}  exit={b.exit} timeout={b.timeout}")
        return 0
    if not args.build or not os.path.isdir(args.build):
        print(f"runDocBlocks: --build needs the build folder, not '{args.build}'", file=sys.stderr)
        return 1
    failed = 0
    for b in blocks:
        fault, output = run(b, source, os.path.abspath(args.build))
        if fault is None:
            print(f"ok      {b.where()}")
            continue
        failed += 1
        print(f"FAILED  {b.where()}: {fault}\n--- the block:\n{b.text}--- its output (last 40 lines):")
        print("\n".join(output.decode(errors="replace").splitlines()[-40:]))
    print(f"doc blocks: {len(blocks)} run, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
