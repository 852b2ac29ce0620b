#!/usr/bin/env python3
"""Runs the command blocks that README.md and docs/*.md mark as runnable.

A block is marked by its fence's info string, exactly `sh runnable`, optionally followed by
exit=N (the status the block's last command must end with, default 0), timeout=S (seconds,
default 60), after=test (the block runs the tests' programs, which only `make test` builds) and,
with it, preset=NAME (the build of that preset, build/NAME; default: default).
Each block runs in bash command by command: every top-level command before the last must
succeed, and it fails too if it leaves a process running.

--fresh: as a newcomer follows the docs on a fresh clone. The tracked files of the source tree
are copied into a new folder, without any build, and every block runs there in the order of
reading: README.md (whose Quick start builds everything), the guides, then the other pages, each
block after the one before and with what it left; an X server of its own serves the window.
The first block that fails stops the run; so does a block that changes, replaces or removes a
file of the clone (one git status would show as modified or deleted). At the end every file the
blocks left must be one that .gitignore ignores.

--build DIR [--preset NAME]: the blocks marked after=test for that preset (default: default),
each in a fresh temporary folder that holds a copy of the source tree and build/NAME linked to
the build under test, which it must not change.

See docs/testing.md, "Docs that are run".
"""
import argparse
import contextlib
import ctypes
import filecmp
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^([ \t]*)(`{3,}|~{3,})(.*)$")
MARK = re.compile(r"sh runnable((?: \S+)*)")
# An info string that speaks of running is meant as a marking: a near miss is refused, not skipped.
LOOKS_LIKE_MARK = re.compile(r"run", re.IGNORECASE)
DEFAULT_TIMEOUT = 60
# CMake's install writes the list of what it installed into the build, whatever the prefix.
MANIFEST = re.compile(r"install_manifest(_.*)?\.txt")
PR_SET_CHILD_SUBREAPER = 36
PRESET_NAME = re.compile(r"[A-Za-z0-9_-]+")
# What a block may change in the build under test: ctest's records, and a Windows build's Wine
# prefix (build/<preset>/wine, its lock and its log), whose state every program run changes.
BUILD_LEFT_OUT = ("Testing", "wine", "wine.lock", "wine.log")


class Block:
    def __init__(self, path, line, options, text):
        self.path, self.line, self.text = path, line, text
        self.exit, self.timeout, self.after_test, self.preset = 0, DEFAULT_TIMEOUT, False, None
        for option in options:
            key, _, value = option.partition("=")
            if option == "after=test":
                self.after_test = True
            elif key in ("exit", "timeout") and value.isdigit():
                setattr(self, key, int(value))
            elif key == "preset" and PRESET_NAME.fullmatch(value):
                self.preset = value
            else:
                raise ValueError(f"{path}:{line}: unknown runnable option '{option}' "
                                 "(known: exit=N, timeout=SECONDS, after=test, preset=NAME)")
        if self.preset is not None and not self.after_test:
            raise ValueError(f"{path}:{line}: preset={self.preset} names the build an after=test block runs "
                             "against, and the block is not marked after=test")
        self.preset = self.preset or "default"
        self.commands = commands_of(self.where(), text)

    def where(self):
        """The file and the line of the block's opening fence."""
        return f"{self.path}:{self.line}"


def complaint(text):
    """What bash says of text as a script: nothing when it reads it as whole commands (an open
    here-document only draws a warning)."""
    return subprocess.run(["bash", "-n"], input=text.encode(), capture_output=True).stderr.decode().strip()


def commands_of(where, text):
    """The block's top-level commands as bash parses them. bash prints a function's body one
    top-level command after the other, each whole: `a && b; c` comes out as two, an `if` or a
    loop over several lines as one."""
    if said := complaint(text):
        raise ValueError(f"{where}: bash cannot read the block: {said}")
    shown = subprocess.run(["bash", "-c", f"__block() {{\n{text}\n}}\ndeclare -f __block"],
                           capture_output=True)
    if shown.returncode != 0:  # bash reads the text, so only an empty body is wrong
        raise ValueError(f"{where}: a runnable block with no command")
    commands, pending = [], ""
    for line in shown.stdout.decode().split("\n")[2:-2]:  # between "__block () {" and "}"
        pending += line + "\n"
        if pending.strip() and not complaint(pending):
            commands.append(pending)
            pending = ""
    return commands


def blocks_of(path, text):
    """The runnable blocks of one Markdown text, in order."""
    found, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        fence, info = (match.group(2), match.group(3).rstrip()) if match else ("", "")
        if not match or (fence[0] == "`" and "`" in info):  # a backtick in the info: inline code
            i += 1
            continue
        indent = len(match.group(1).expandtabs(4))
        closing = re.compile(rf"^[ \t]{{0,{indent + 3}}}{fence[0]}{{{len(fence)},}}[ \t]*$")
        start, i = i + 1, i + 1
        while i < len(lines) and not closing.match(lines[i]):
            i += 1
        if i == len(lines):
            raise ValueError(f"{path}:{start}: a fenced block that never closes")
        mark = MARK.fullmatch(info)
        if mark:
            # A block inside a list item is indented with it.
            text = "".join(re.sub(rf"^ {{0,{indent}}}", "", line) + "\n" for line in lines[start:i])
            found.append(Block(path, start, mark.group(1).split(), text))
        elif LOOKS_LIKE_MARK.search(info):
            raise ValueError(f"{path}:{start}: '{fence}{info}' is not a runnable marking: it must read "
                             "exactly 'sh runnable', then options, each after one space")
        i += 1
    return found


def folder_for(source, build, preset):
    """A fresh folder that looks like the source tree with the build under test in build/<preset>.
    It holds a copy of the source, so that a block cannot write into the source through it."""
    work = tempfile.mkdtemp(prefix="docblock-")
    for entry in os.listdir(source):
        if entry in ("build", ".git"):
            continue
        origin, copy = os.path.join(source, entry), os.path.join(work, entry)
        if os.path.isdir(origin) and not os.path.islink(origin):
            shutil.copytree(origin, copy, symlinks=True)
        else:
            shutil.copy2(origin, copy, follow_symlinks=False)
    os.mkdir(os.path.join(work, "build"))
    os.symlink(build, os.path.join(work, "build", preset))
    return work


def snapshot(root, left_out):
    """What is below root, but the top-level entries left_out and Python's caches (other tests
    import from the source tree): each path with its type, mode and, but for folders, size and
    modification time."""
    state = {}
    for folder, folders, files in os.walk(root):
        folders[:] = [f for f in folders if f != "__pycache__" and not (folder == root and f in left_out)]
        for name in folders + files:
            if folder == root and name in left_out:
                continue
            path = os.path.join(folder, name)
            st = os.lstat(path)
            state[os.path.relpath(path, root)] = ((st.st_mode,) if stat.S_ISDIR(st.st_mode) else
                                                  (st.st_mode, st.st_size, st.st_mtime_ns))
    return state


def changed(before, after):
    """The paths added, removed or changed from one snapshot to the other."""
    return sorted(path for path in before.keys() | after.keys() if before.get(path) != after.get(path))


def listed(items):
    """The first few items, and how many more."""
    shown = ", ".join(items[:5])
    return shown + (f" and {len(items) - 5} more" if len(items) > 5 else "")


@contextlib.contextmanager
def manifests_kept(build):
    """Puts back the build's install manifests as they were, or removes them if there were none:
    the docs install the build as a user does, and the build stays as it was built."""
    saved = {}
    for name in filter(MANIFEST.fullmatch, os.listdir(build)):
        path = os.path.join(build, name)
        with open(path, "rb") as f:
            saved[path] = f.read(), os.stat(path)
    try:
        yield
    finally:
        for name in filter(MANIFEST.fullmatch, os.listdir(build)):
            if os.path.join(build, name) not in saved:
                os.unlink(os.path.join(build, name))
        for path, (data, st) in saved.items():
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def become_subreaper():
    """Makes every process a block leaves behind, even one in a session of its own, a child of
    this process once its parents end."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER) failed")


def children():
    """This process's children: process id, whether it still runs (not a zombie), command line."""
    found = []
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{name}/stat") as f:
                state, parent = f.read().rpartition(")")[2].split()[:2]
            if int(parent) != os.getpid():
                continue
            with open(f"/proc/{name}/cmdline", "rb") as f:
                command = " ".join(f.read().decode(errors="replace").replace("\0", " ").split())[:80]
        except OSError:  # it ended meanwhile
            continue
        found.append((int(name), state != "Z", command))
    return found


def end_leftovers(keep=()):
    """Kills and reaps every process left behind but those in `keep`; the command lines of those
    that still ran."""
    running = {}
    while True:
        left = [(pid, alive, command) for pid, alive, command in children() if pid not in keep]
        if not left:
            return sorted(running.values())
        for pid, alive, command in left:
            if alive:
                running.setdefault(pid, command)
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        for pid, _, _ in left:
            with contextlib.suppress(ChildProcessError):
                os.waitpid(pid, 0)


def script_of(block, reached):
    """The block as one bash script that writes to the descriptor `reached` the number of each
    command before it runs it, and stops at the first that fails, even in a form that bash -e
    lets pass (`a && b`, `!`, a compound command)."""
    script = "set -e -o pipefail\n"
    for number, command in enumerate(block.commands):
        script += f"echo {number} >&{reached}\n{command}"
        if number < len(block.commands) - 1:
            script += '__status=$?; [ "$__status" = 0 ] || exit "$__status"\n'
    return script


def judged(block, status, reached):
    """What went wrong, judged by the block's status and the number of the last command it reached."""
    numbers = reached.split()
    stopped = int(numbers[-1]) if numbers else 0
    if stopped < len(block.commands) - 1:
        # Shown without the indentation and the ';' that bash adds when it prints a body.
        command = re.sub(r"^    ", "", block.commands[stopped], flags=re.MULTILINE).strip().removesuffix(";")
        return [f"the command `{command}` ended with status {status}, so the commands after it did not run"]
    if status != block.exit:
        return [f"ended with status {status}, expected {block.exit}"]
    return []


def run_in(block, work, env=None, keep=()):
    """Runs the block in the folder `work`: what went wrong (a list) and the block's output."""
    become_subreaper()
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as reached:
        child = subprocess.Popen(["bash", "-c", script_of(block, reached.fileno())], cwd=work, env=env,
                                 stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                 start_new_session=True, pass_fds=(reached.fileno(),))
        try:
            child.wait(timeout=block.timeout)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
            end_leftovers(keep)
            faults = [f"still running after {block.timeout} s, killed"]
        else:
            left = end_leftovers(keep)
            reached.seek(0)
            faults = judged(block, child.returncode, reached.read())
            faults += [f"left running: {listed(left)}"] if left else []
        output.seek(0)
        return faults, output.read()


def run(block, source, build):
    """None when the block ended as it should, else what went wrong; and the block's output.
    The block runs alone, in a copy of the source tree with the build under test."""
    source_before, build_before = snapshot(source, ("build", ".git")), snapshot(build, BUILD_LEFT_OUT)
    work = folder_for(source, build, block.preset)
    try:
        with manifests_kept(build):
            faults, text = run_in(block, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for name, before, after in (("the source tree", source_before, snapshot(source, ("build", ".git"))),
                                ("the build under test", build_before, snapshot(build, BUILD_LEFT_OUT))):
        if changed(before, after):
            faults.append(f"changed {name}: {listed(changed(before, after))}")
    return "; ".join(faults) or None, text


def git(source, *args, stdin=None):
    """What git says in the source tree, or a ValueError saying why it could not."""
    done = subprocess.run(["git", "-C", source, *args], input=stdin, capture_output=True)
    if done.returncode != 0:
        raise ValueError(f"git {' '.join(args)} in '{source}' failed: {done.stderr.decode().strip()}")
    return done.stdout.decode()


def ignored_of(source, names):
    """Which of the paths (relative to the source tree) its .gitignore files ignore."""
    if not names:
        return set()
    done = subprocess.run(["git", "-C", source, "check-ignore", "--no-index", "--stdin", "-z"],
                          input="\0".join(names).encode(), capture_output=True)
    if done.returncode not in (0, 1):  # 1: none of them is ignored
        raise ValueError(f"git check-ignore in '{source}' failed: {done.stderr.decode().strip()}")
    return set(done.stdout.decode().split("\0"))


def fresh_clone(source):
    """A new folder holding the files a clone of the source tree holds: the tracked ones, and
    those not yet added that .gitignore does not ignore; no build, nothing ignored. The folder,
    and the names of the files copied into it."""
    work, copied = tempfile.mkdtemp(prefix="docs-fresh-"), []
    for name in git(source, "ls-files", "-z", "--cached", "--others", "--exclude-standard").split("\0"):
        origin = os.path.join(source, name)
        if not name or not os.path.lexists(origin):  # listed, but deleted and not yet committed
            continue
        copy = os.path.join(work, name)
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy2(origin, copy, follow_symlinks=False)
        copied.append(name)
    return work, copied


def same_file(a, b):
    """Whether two paths hold the same: kind, executable bit, and content (a link's target)."""
    try:
        sa, sb = os.lstat(a), os.lstat(b)
    except FileNotFoundError:
        return False
    if stat.S_IFMT(sa.st_mode) != stat.S_IFMT(sb.st_mode) or (sa.st_mode ^ sb.st_mode) & 0o111:
        return False
    if stat.S_ISLNK(sa.st_mode):
        return os.readlink(a) == os.readlink(b)
    return sa.st_size == sb.st_size and filecmp.cmp(a, b, shallow=False)


def clone_changes(work, source, copied, seen):
    """The files of the clone that no longer hold what the source tree does, as git status would
    find them: changed, replaced or removed. `seen` keeps each file's state when it was last
    found unchanged, so that only files touched since are compared."""
    found = []
    for name in copied:
        try:
            st = os.lstat(os.path.join(work, name))
            state = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_ino)
        except FileNotFoundError:
            state = None
        if state is not None and seen.get(name) == state:
            continue
        if state is None or not same_file(os.path.join(work, name), os.path.join(source, name)):
            found.append(name)
        else:
            seen[name] = state
    return found


@contextlib.contextmanager
def x_server():
    """An X server of its own (Xvfb) for the window the docs open: its display name."""
    read, write = os.pipe()
    try:
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x720x24",
                                   "-nolisten", "tcp"], pass_fds=(write,), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError as e:
        raise ValueError(f"cannot start Xvfb for the window the docs open: {e}") from e
    os.close(write)
    try:
        with os.fdopen(read) as said:
            number = said.readline().strip()  # written once the server takes clients
        if not number.isdigit():
            raise ValueError("Xvfb did not say which display it took")
        yield server.pid, f":{number}"
    finally:
        server.kill()
        server.wait()


def files_below(root):
    """Every file and link below root, relative to it."""
    found = set()
    for folder, _, files in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, name), root) for name in files)
    return found


def in_reading_order(names):
    """README.md first, then the guides, then the other pages."""
    return sorted(names, key=lambda n: (n != "README.md", not os.path.basename(n).startswith("guide-"), n))


def run_fresh(source, blocks):
    """Runs the blocks in order in a fresh clone; the number that failed (the first stops the run)."""
    work, copied = fresh_clone(source)
    source_before = snapshot(source, ("build", ".git"))
    before = files_below(work)
    seen = {}
    clone_changes(work, source, copied, seen)
    failed = 0
    try:
        with x_server() as (server, display):
            # The window that the Quick start's `make view` opens closes itself after a few frames.
            env = dict(os.environ, DISPLAY=display, ARGS="--frames 5")
            env.pop("WAYLAND_DISPLAY", None)
            for number, b in enumerate(blocks):
                faults, output = run_in(b, work, env, keep=(server,))
                if changes := clone_changes(work, source, copied, seen):
                    faults.append(f"changed files of the clone, which git status would show: {listed(changes)}")
                if not faults:
                    print(f"ok      {b.where()}", flush=True)
                    continue
                failed = 1
                print(f"FAILED  {b.where()}: {'; '.join(faults)}\n--- the block:\n{b.text}--- its output "
                      "(last 40 lines):")
                print("\n".join(output.decode(errors="replace").splitlines()[-40:]))
                print(f"not run: the {len(blocks) - number - 1} blocks after it, which may need what it makes")
                break
        if not failed:
            left = sorted(files_below(work) - before)
            ignored = ignored_of(source, left)
            tracked = [name for name in left if name not in ignored]
            if tracked:
                failed = 1
                print(f"FAILED  the blocks left files that .gitignore does not ignore: {listed(tracked)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if changed(source_before, snapshot(source, ("build", ".git"))):
        failed = 1
        print(f"FAILED  the blocks changed the source tree: {listed(changed(source_before, snapshot(source, ('build', '.git'))))}")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--build", help="the build folder that stands in for build/PRESET (the blocks "
                                        "marked after=test)")
    parser.add_argument("--preset", default="default", help="with --build: the preset whose after=test "
                                                            "blocks run (default: default)")
    parser.add_argument("--fresh", action="store_true", help="run the other blocks in order in a fresh clone")
    parser.add_argument("--list", action="store_true", help="list the runnable blocks, run nothing")
    parser.add_argument("files", nargs="*", help="Markdown files (default: README.md and docs/*.md)")
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    files = in_reading_order(args.files or ["README.md"] + [
        os.path.join("docs", f) for f in os.listdir(os.path.join(source, "docs")) if f.endswith(".md")])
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
            marks = f" after=test preset={b.preset}" if b.after_test else ""
            print(f"{b.where()}  exit={b.exit} timeout={b.timeout}{marks}")
        return 0
    if args.fresh:
        try:
            failed = run_fresh(source, [b for b in blocks if not b.after_test])
        except ValueError as e:
            print(f"runDocBlocks: {e}", file=sys.stderr)
            return 1
        print(f"doc blocks in a fresh clone: {'failed' if failed else 'every one ran'}")
        return failed
    if not args.build or not os.path.isdir(args.build):
        print(f"runDocBlocks: --build needs the build folder, not '{args.build}'", file=sys.stderr)
        return 1
    blocks = [b for b in blocks if b.after_test and b.preset == args.preset]
    if not blocks:
        print(f"runDocBlocks: no after=test block of the preset '{args.preset}' in {', '.join(files)}",
              file=sys.stderr)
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
