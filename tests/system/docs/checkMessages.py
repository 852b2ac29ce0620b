#!/usr/bin/env python3
"""Checks that docs/troubleshooting.md names every message the programs print: each text the
code of the hosts, their libraries, the platform layer, the small programs and the scripts puts
into a failure (Fail(...), an error string, a line on standard error or the urgent console) or
a note (a line that begins with the program's name, a line of towerview's console panel) must
stand in the page as it is written, so that a new or changed message cannot go without its row.

A message's text is cut at each conversion (%d, a shell's $name) and at each value put into
it into the parts a reader sees; every part long enough to stand for the message must be in
the page. A message whose parts are all short must stand in the page whole, any text standing
for each value ("spawned N towers in a grid"). The first part of a message must also begin
where a message does in the page: at the start of a `code span`, or after a ': ', '... ' or
'; ' in one, as the page writes a message's own text after the words another adds before it.
So "wrong magic word" is not found in "not a tower save file (wrong magic word)", a text the
program never prints. The program's name before a message ("towermodels: ") is left out: the
page names a message every program prints alike once.

  tests/system/docs/checkMessages.py SOURCE_TREE
"""
import os
import re
import sys

# Where messages are made: every C++ source of these folders, each platform's own included,
# and these files.
FOLDERS = ["host/towerhost/src", "host/towerhost/src/windows", "host/towerview/src", "host/towerrender/src",
           "sdk/platform/src", "sdk/platform/src/windows", "engine/actActor/src", "engine/rxKernel/src",
           "engine/rxMemLeak/src", "engine/rxPluginHost/src", "examples/engineHost", "demo", "tools/towerModels/src"]
FILES = ["math/mxmath/src/mxSelector.cpp"]
# The scripts a user runs through make.
SCRIPTS = ["scripts/deps.sh", "scripts/install.sh", "scripts/uninstall.sh", "scripts/build.sh", "scripts/demo.sh",
           "scripts/view.sh", "scripts/docs.sh"]

# A C++ statement that makes a message: a failure, an error string or a message filled (the
# text may start on the next line), a line on standard error or the urgent console, the math
# library's debug output, a line of towerview's console panel, and a note or failure on
# standard output that begins with the program's name.
STATEMENT = re.compile(r"(\bFail\(|\*error\s*\+?=\s|\berror_?\s*=\s|\bmessage\s*\+?=\s|\bSet\(error, |"
                       r"fprintf\(stderr,\s|\*e\s*=\s|kivConsole_UrgentPrint\(|debugMessage\(\w+,\s|"
                       r"\blog\.Add\(|Refused\(s,\s|"
                       r"printf\((?=\"(?:towerview|towerhost|towermodels|engineHost|acttower-demo): ))(.*?);\s*$",
                       re.S | re.M)
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
# What a terminal takes for a command (the progress line's erasing), and a carriage return.
ESCAPE = re.compile(r"\x1b\[[0-9;]*[A-Za-z]|\r")
# printf's conversions split a literal into the fixed parts a reader sees.
CONVERSION = re.compile(r"%[-+ #0]*[0-9.*]*(?:zu|llu|lu|ld|lld|[sdufgxcp])")
# The programs' names before their messages.
PROGRAM = re.compile(r"^\n*(?:towerhost|towerview|towermodels|engineHost|acttower-demo|uninstall\.sh|docs\.sh): ")
# A shell line that says something: an echo, or a message put together before one.
SHELL_STATEMENT = re.compile(r"(?:^\s*|[;)]\s+|&&\s+|\|\|\s+)(echo |message\+?=)(.*)$", re.M)
SHELL_EXPANSION = re.compile(r"\$\{[^}]*\}|\$\(\([^)]*\)\)|\$\w+|\$\*|\$@")
# Words too few to stand for one message.
SHORTEST = 14
STRIP = " \n'\":,;.("
# A message's first part keeps a '(' it begins with: "(INFO) Using SSE Instructions".
LEFT_STRIP = " \n'\":,;."
# Where a message's own text may begin inside a code span of the page.
BEGINS = (": ", "... ", "; ")


def judged(pieces, begins):
    """What of one message the page must hold, from its pieces in order (the fixed texts, None
    for each value put into it): each long part, with whether it begins the message; or, when
    no part is long, the whole message as a pattern, each value standing for any text."""
    found, whole = [], ""
    for number, piece in enumerate(pieces):
        if piece is None:
            whole += "\0"
            continue
        if number == 0:
            piece = PROGRAM.sub("", piece)
        part = piece.lstrip(LEFT_STRIP if number == 0 and begins else STRIP).rstrip(STRIP)
        if len(part) >= SHORTEST:
            found.append((part, begins and number == 0))
        whole += piece
    fixed = [re.escape(text) for text in whole.strip(STRIP + "\0").split("\0")]
    if not found and sum(len(text) for text in fixed) >= SHORTEST // 2:
        found.append((re.compile(".+?".join(fixed)), False))
    return found


def literals_of(text):
    """The literals of a statement's text that are the message's own, each with where it stands;
    a literal inside a call's parentheses (an argument, "Counted(n, "frame")") or a choice
    between two (a ? b : c) is a value of the message, not its text. std::string("...") is
    the text itself."""
    found, depth, at = [], 0, 0
    for literal in LITERAL.finditer(text):
        between = text[at:literal.start()]
        for i, c in enumerate(between):
            if c == "(" and not between[:i].endswith("std::string"):
                depth += 1
            elif c == ")" and depth > 0:
                depth -= 1
        inside = depth > 0 or "?" in between or between.rstrip().endswith(":")
        found.append((literal, inside))
        at = literal.end()
    return found


def fragments(source):
    """What the page must hold of every message a C++ source makes (judged())."""
    found = []
    for statement in STATEMENT.finditer(source):
        opener, text = statement.group(1), statement.group(2)
        if "kivPluginCall(" in text:  # the names of calls into a plug-in, not messages
            continue
        # The message's pieces: the fixed parts of its literals, and the values between them.
        pieces, at = [], 0
        for literal, inside in literals_of(text):
            if inside:
                continue
            if text[at:literal.start()].strip(" \n+(),"):
                pieces.append(None)
            shown = ESCAPE.sub("", bytes(literal.group(1), "utf-8").decode("unicode_escape"))
            for number, part in enumerate(CONVERSION.split(shown)):
                pieces += [None] if number > 0 else []
                pieces.append(part)
            at = literal.end()
        if text[at:].strip(" \n+(),") and not re.fullmatch(r"[\s,]*(?:false|true)\)*", text[at:]):
            pieces.append(None)
        # Text added to an error (+=), or put after a value (the program's name in "%s: %s",
        # a path), does not begin the message.
        begins = "+=" not in opener
        while pieces and (pieces[0] is None or pieces[0].strip(STRIP) == ""):
            begins = begins and pieces[0] is not None
            pieces.pop(0)
        found += judged(pieces, begins)
    return found


def shell_fragments(script):
    """What the page must hold of every message a shell script prints (judged())."""
    found = []
    for statement in SHELL_STATEMENT.finditer(script):
        for literal in re.findall(r'"((?:[^"\\]|\\.)*)"', statement.group(2)):
            pieces = []
            for number, part in enumerate(SHELL_EXPANSION.split(literal)):
                pieces += [None] if number > 0 else []
                pieces.append(part)
            found += judged(pieces, False)
    return found


def spans(page):
    """The page's code spans (`...`), each as written."""
    return re.findall(r"`([^`\n]+)`", page)


def begins_a_message(part, code):
    """Whether `part` stands in one of the code spans where a message's text may begin."""
    for span in code:
        at = span.find(part)
        while at >= 0:
            if at == 0 or any(span[:at].endswith(mark) for mark in BEGINS):
                return True
            at = span.find(part, at + 1)
    return False


def unnamed(page, made):
    """What of `made` (path, what the page must hold, whether it begins a message) the page
    (troubleshooting.md's text) does not name, each as a line that says so."""
    page = page.replace("\\|", "|")
    code, missing = spans(page), []
    for path, part, begins in made:
        if isinstance(part, re.Pattern):
            if not part.search(page):
                missing.append(f"docs/troubleshooting.md does not name the message of {path}: '{part.pattern}'")
        elif part not in page:
            missing.append(f"docs/troubleshooting.md does not name the message of {path}: '{part}'")
        elif begins and not begins_a_message(part, code):
            missing.append(f"docs/troubleshooting.md names the message of {path} '{part}' only inside other words, "
                           "not as the message begins")
    return missing


def main():
    if len(sys.argv) != 2:
        print("usage: checkMessages.py SOURCE_TREE", file=sys.stderr)
        return 2
    root = sys.argv[1]
    with open(os.path.join(root, "docs", "troubleshooting.md"), encoding="utf-8") as f:
        page = f.read()
    paths = [os.path.join(folder, name) for folder in FOLDERS
             for name in sorted(os.listdir(os.path.join(root, folder))) if name.endswith(".cpp")] + FILES
    made = []
    for path in paths:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            made += [(path, part, begins) for part, begins in fragments(f.read())]
    for path in SCRIPTS:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            made += [(path, part, begins) for part, begins in shell_fragments(f.read())]
    missing = unnamed(page, made)
    for line in missing:
        print(f"checkMessages: {line}", file=sys.stderr)
    if missing:
        print(f"checkMessages: {len(missing)} messages without their row in docs/troubleshooting.md",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
