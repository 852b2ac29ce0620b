#!/usr/bin/env python3
"""Checks the API reference Doxygen wrote (its XML, beside the HTML) for what Doxygen gets
wrong without a warning: a declaration it misread (a compiler attribute taken into the next
declaration's type, "HRESULT HRESULT kivConsole_UrgentPrint"), a file without a description,
an empty main page, a placeholder of the version header left unfilled, a virtual operation
with an unnamed parameter; and its HTML for a raw
backtick in the text a reader sees (a `code span` of the headers' comments that Markdown did
not turn into code), the pages of the headers' own source aside.

  scripts/checkReference.py build/docs/xml

Exits 1, listing every fault, when there is one (scripts/docs.sh, make docs).
"""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET

# What a reader never writes in a declaration and a garbled one shows.
FOREIGN = re.compile(r"__attribute__|__declspec|@[A-Z_]+@")
WORD = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
# Words a type may hold twice in a row.
REPEATABLE = {"long"}
# What may follow a function's parameter list.
AFTER_PARAMETERS = re.compile(r"^(\s*(const|volatile|noexcept|override|final|&|&&|=\s*0|=\s*default|=\s*delete))*\s*$")
MAIN_PAGE_WORDS = 150


def text(element):
    return "" if element is None else "".join(element.itertext()).strip()


def balanced(s):
    depth = {"(": 0, "[": 0, "<": 0}
    closing = {")": "(", "]": "[", ">": "<"}
    for c in s.replace("->", "").replace(">>=", "").replace("<<", "").replace(">>", ""):
        if c in depth:
            depth[c] += 1
        elif c in closing:
            depth[closing[c]] -= 1
            if depth[closing[c]] < 0:
                return False
    return all(v == 0 for v in depth.values())


def parameters_end(args):
    """The index just past the parameter list that opens `args`, or -1."""
    depth = 0
    for i, c in enumerate(args):
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return i + 1
    return -1


def member_faults(where, member):
    kind = member.get("kind")
    name = text(member.find("name"))
    faults = []
    if kind == "define":
        # A macro's value is shown as the header writes it; only its name must be a name.
        if not WORD.fullmatch(name):
            faults.append(f"{where}: the macro's name '{name}' is not a name")
        return faults
    type_text = text(member.find("type"))
    args = text(member.find("argsstring"))
    shown = f"{type_text} {name}{args}".strip()
    if FOREIGN.search(shown):
        faults.append(f"{where}: '{shown}' holds what no declaration a user writes holds")
    words = WORD.findall(re.sub(r"<[^<>]*>", " ", type_text))
    for a, b in zip(words, words[1:]):
        if a == b and a not in REPEATABLE:
            faults.append(f"{where}: the type '{type_text}' of {name} names '{a}' twice in a row")
            break
    # A pointer to a function is split between the two: "int(*" and ")(int fd)".
    if not balanced(type_text + args):
        faults.append(f"{where}: '{shown}' does not close its brackets")
    if not re.fullmatch(r"(operator.*|~?[A-Za-z_][A-Za-z_0-9]*)", name):
        faults.append(f"{where}: the name '{name}' is not a name")
    if kind == "function":
        end = parameters_end(args) if args.startswith("(") else -1
        if end < 0 or not AFTER_PARAMETERS.match(args[end:].split("->")[0]):
            faults.append(f"{where}: the function {name}'s parameters read '{args}'")
        # An engine overrides the virtual operations: each parameter says what it holds.
        if member.get("virt") in ("virtual", "pure-virtual"):
            for param in member.findall("param"):
                ptype = text(param.find("type"))
                if param.find("declname") is None and ptype not in ("", "void", "..."):
                    faults.append(f"{where}: the virtual operation {name}{args} leaves a '{ptype}' parameter unnamed")
    return faults


# Code shown as written: the headers' source pages and the code fragments of other pages.
FRAGMENT = re.compile(r'<div class="fragment">.*?</div><!-- fragment -->', re.S)
TAG = re.compile(r"<[^>]+>")


def check_html(html_dir):
    """A fault for each page whose text holds a raw backtick, with the first one's context."""
    faults = []
    for path in sorted(glob.glob(os.path.join(html_dir, "*.html"))):
        if path.endswith("_source.html"):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            page = TAG.sub("", FRAGMENT.sub("", f.read()))
        count = page.count("`")
        if count:
            at = page.index("`")
            context = " ".join(page[max(at - 40, 0):at + 40].split())
            faults.append(f"{os.path.basename(path)}: {count} raw backtick(s) in the text, first in '{context}'")
    return faults


def check(xml_dir):
    faults = []
    files = 0
    for path in sorted(glob.glob(os.path.join(xml_dir, "*.xml"))):
        if os.path.basename(path) in ("index.xml", "Doxyfile.xml"):
            continue
        root = ET.parse(path).getroot()
        for compound in root.iter("compounddef"):
            kind = compound.get("kind")
            name = text(compound.find("compoundname"))
            if kind == "file" and name.endswith(".h"):
                files += 1
                if not text(compound.find("briefdescription")):
                    faults.append(f"{name}: the file has no description (the comment that opens it)")
            if kind == "page" and compound.get("id") == "indexpage":
                words = len(text(compound.find("detaileddescription")).split())
                if words < MAIN_PAGE_WORDS:
                    faults.append(f"the main page has {words} words, not a description of the SDK")
            for member in compound.iter("memberdef"):
                faults += member_faults(f"{name}: {text(member.find('name'))}", member)
    if not os.path.exists(os.path.join(xml_dir, "indexpage.xml")):
        faults.append("there is no main page")
    if files == 0:
        faults.append(f"no file is described in {xml_dir}")
    html_dir = os.path.join(os.path.dirname(os.path.abspath(xml_dir)), "html")
    if os.path.isdir(html_dir):
        faults += check_html(html_dir)
    else:
        faults.append(f"there is no HTML beside {xml_dir}")
    return sorted(set(faults))


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print("usage: checkReference.py XML_FOLDER (Doxygen's XML output)", file=sys.stderr)
        return 2
    faults = check(sys.argv[1])
    for fault in faults:
        print(f"checkReference: {fault}", file=sys.stderr)
    if faults:
        print(f"checkReference: {len(faults)} faults in the API reference", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
