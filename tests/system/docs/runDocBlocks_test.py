#!/usr/bin/env python3
"""The runner of the docs' runnable blocks: what it takes for a block, and how it judges a run."""
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runDocBlocks  # noqa: E402


class Parsing(unittest.TestCase):
    def test_only_marked_sh_blocks_with_their_options(self):
        text = ("```sh\nnot run\n```\n"
                "```sh runnable\necho a\n```\n"
                "- item\n\n  ```sh runnable exit=2 timeout=5\n  false\n  ```\n"
                "```cmake\nrunnable\n```\n")
        blocks = runDocBlocks.blocks_of("x.md", text)
        self.assertEqual([(b.line, b.exit, b.timeout, b.text) for b in blocks],
                         [(4, 0, 60, "echo a\n"), (9, 2, 5, "false\n")])

    def test_fences_of_both_kinds_open_and_close_by_their_kind_and_length(self):
        cases = [("~~~sh runnable\necho a\n~~~\n", [(1, "echo a\n")]),
                 ("~~~\n```sh runnable\necho a\n```\n~~~\n", []),
                 ("````md\n```sh runnable\necho a\n```\n````\n", []),
                 ("````sh runnable\ncat <<'E'\n```\nE\n````\n", [(1, "cat <<'E'\n```\nE\n")]),
                 ("~~~sh runnable\ncat <<'E'\n```\nE\n~~~\n", [(1, "cat <<'E'\n```\nE\n")]),
                 ("```sh runnable\necho a\n`````\n", [(1, "echo a\n")]),
                 # Four spaces more than the opening fence: a line of the block, not its end.
                 ("```sh runnable\ncat <<'E'\n    ```\nE\n```\n", [(1, "cat <<'E'\n    ```\nE\n")]),
                 ("```sh runnable``` inline code, not a fence\n", [])]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual([(b.line, b.text) for b in runDocBlocks.blocks_of("x.md", text)], expected)

    def test_mistakes_in_the_marks_are_refused(self):
        near_miss = "is not a runnable marking: it must read exactly 'sh runnable'"
        cases = {"```sh runnable exit=x\nls\n```\n": "x.md:1: unknown runnable option 'exit=x'",
                 "```sh runnable status=1\nls\n```\n": "unknown runnable option 'status=1'",
                 "```bash runnable\nls\n```\n": near_miss,
                 "``` sh runnable\nls\n```\n": near_miss,
                 "```sh  runnable\nls\n```\n": near_miss,
                 "```shell runnable\nls\n```\n": near_miss,
                 "```sh Runnable\nls\n```\n": near_miss,
                 "```runnable\nls\n```\n": near_miss,
                 "text\n\n~~~sh runnable  exit=1\nls\n~~~\n": "x.md:3: '~~~sh runnable  exit=1' " + near_miss,
                 "```sh runnable\nif true; then\n```\n": "bash cannot read the block",
                 "```sh runnable\n# a comment alone\n```\n": "a runnable block with no command",
                 "```sh runnable\nls\n": "never closes"}
        for text, message in cases.items():
            with self.subTest(text=text), self.assertRaises(ValueError) as caught:
                runDocBlocks.blocks_of("x.md", text)
            self.assertIn(message, str(caught.exception))

    def test_after_test_is_an_option_and_nothing_else_is(self):
        blocks = runDocBlocks.blocks_of("x.md", "```sh runnable after=test timeout=5\nls\n```\n"
                                                "```sh runnable preset=windows-x86 after=test\nls\n```\n")
        self.assertEqual([(b.after_test, b.timeout, b.preset) for b in blocks],
                         [(True, 5, "default"), (True, 60, "windows-x86")])
        cases = [("after=demo", "unknown runnable option 'after=demo'"),
                 ("after=test preset=", "unknown runnable option 'preset='"),
                 ("after=test preset=../x", "unknown runnable option 'preset=../x'"),
                 ("preset=windows-x64", "preset=windows-x64 names the build an after=test block runs against")]
        for options, message in cases:
            with self.subTest(options=options):
                with self.assertRaises(ValueError) as caught:
                    runDocBlocks.blocks_of("x.md", f"```sh runnable {options}\nls\n```\n")
                self.assertIn(message, str(caught.exception))


class Fresh(unittest.TestCase):
    """The docs followed in order on a fresh clone: a git repository of README.md, a guide and
    another page."""

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.source = os.path.join(self.temp.name, "source")
        os.makedirs(os.path.join(self.source, "docs"))
        self.write(".gitignore", "/made/\n/build/\n")
        self.write("untracked-ignored.txt", "never copied\n")
        with open(os.path.join(self.source, ".gitignore"), "a") as f:
            f.write("/untracked-ignored.txt\n")
        subprocess.run(["git", "init", "-q", self.source], check=True)

    def tearDown(self):
        self.temp.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.source, name), "w") as f:
            f.write(text)

    def run_docs(self, pages):
        for name, text in pages.items():
            self.write(name, text)
        blocks = []
        for name in runDocBlocks.in_reading_order(list(pages)):
            with open(os.path.join(self.source, name)) as f:
                blocks += runDocBlocks.blocks_of(name, f.read())
        with contextlib.redirect_stdout(io.StringIO()) as said:
            failed = runDocBlocks.run_fresh(self.source, [b for b in blocks if not b.after_test])
        return failed, said.getvalue()

    def test_blocks_run_in_the_order_of_reading_each_after_the_one_before(self):
        failed, said = self.run_docs({
            "docs/other.md": "```sh runnable\ngrep -q guide made/log\necho other >> made/log\n```\n",
            "docs/guide-a.md": "```sh runnable\ngrep -q readme made/log\necho guide >> made/log\n```\n",
            "README.md": ("```sh runnable\ntest ! -e build\ntest ! -e untracked-ignored.txt\ntest -n \"$DISPLAY\"\n"
                          "mkdir made\necho readme > made/log\n```\n"
                          "```sh runnable after=test\nfalse\n```\n")})
        self.assertEqual(failed, 0, said)
        self.assertEqual(said.count("ok      "), 3, said)
        self.assertFalse(os.path.exists(os.path.join(self.source, "made")), "the blocks ran in the clone")

    def test_first_failure_stops_the_run(self):
        failed, said = self.run_docs({"README.md": "```sh runnable\nfalse\n```\n```sh runnable\ntouch made\n```\n"})
        self.assertEqual(failed, 1, said)
        self.assertIn("FAILED  README.md:1: ended with status 1, expected 0", said)
        self.assertIn("not run: the 1 blocks after it", said)

    def test_what_the_blocks_leave_must_be_ignored(self):
        cases = [("mkdir -p made/deep\ntouch made/deep/x\n", None),
                 ("mkdir left\ntouch left/x stray.txt\n", "left/x, stray.txt")]
        for text, unignored in cases:
            with self.subTest(text=text):
                failed, said = self.run_docs({"README.md": f"```sh runnable\n{text}```\n"})
                if unignored is None:
                    self.assertEqual(failed, 0, said)
                else:
                    self.assertEqual(failed, 1, said)
                    self.assertIn(f"the blocks left files that .gitignore does not ignore: {unignored}", said)


    def test_a_block_that_changes_a_file_of_the_clone_fails(self):
        changed = "FAILED  README.md:1: changed files of the clone, which git status would show: "
        cases = [("echo more >> data.txt\n", "data.txt"),
                 ("rm data.txt\n", "data.txt"),
                 ("chmod +x data.txt\n", "data.txt"),
                 ("rm data.txt\nln -s README.md data.txt\n", "data.txt"),
                 # The same bytes again, or only a new time: nothing git would show.
                 ("touch data.txt\ncp data.txt copy.txt\nmv copy.txt data.txt\n", None),
                 ("printf 'data\\n' > data.txt\n", None)]
        for text, unchanged in cases:
            with self.subTest(text=text):
                self.write("data.txt", "data\n")
                failed, said = self.run_docs({"README.md": f"```sh runnable\n{text}```\n```sh runnable\ntrue\n```\n"})
                if unchanged is None:
                    self.assertEqual(failed, 0, said)
                else:
                    self.assertEqual(failed, 1, said)
                    self.assertIn(changed + unchanged + "\n", said)
                    self.assertIn("not run: the 1 blocks after it", said)
                with open(os.path.join(self.source, "data.txt")) as f:
                    self.assertEqual(f.read(), "data\n", "the block ran in the source tree")


class Running(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.source = os.path.join(self.temp.name, "source")
        self.build = os.path.join(self.temp.name, "build-under-test")
        os.makedirs(os.path.join(self.source, "docs"))
        os.makedirs(os.path.join(self.build, "bin"))
        with open(os.path.join(self.source, "README.md"), "w") as f:
            f.write("readme\n")

    def tearDown(self):
        self.temp.cleanup()

    def run_block(self, text, options=()):
        return runDocBlocks.run(runDocBlocks.Block("x.md", 1, options, text), self.source, self.build)

    def test_block_sees_the_source_tree_and_the_build_as_build_of_its_preset(self):
        cases = [((), "default"), (("after=test", "preset=windows-x86"), "windows-x86")]
        for options, preset in cases:
            with self.subTest(preset=preset):
                fault, output = self.run_block(f"cat README.md\ntest -d build/{preset}/bin\n"
                                               "touch made\npwd\n", options)
                self.assertIsNone(fault, output)
                self.assertFalse(os.path.exists(os.path.join(self.source, "made")),
                                 "writes stay in the temporary folder")
                self.assertFalse(os.path.exists(output.decode().split()[-1]), "the folder is removed afterwards")

    def test_status_must_be_the_expected_one(self):
        stopped = "ended with status {}, so the commands after it did not run"
        cases = [("exit 2\n", (), "ended with status 2, expected 0"), ("exit 2\n", ("exit=2",), None),
                 ("true\n", ("exit=2",), "ended with status 0, expected 2"),
                 ("false\necho not reached\n", (), "the command `false` " + stopped.format(1)),
                 ("false | true\n", (), "ended with status 1, expected 0"),
                 # Each command is judged, even in the forms whose failure bash -e lets pass.
                 ("false && true\necho not reached\n", (), "the command `false && true` " + stopped.format(1)),
                 ("false && true; echo not reached\n", (), "the command `false && true` " + stopped.format(1)),
                 ("! true\necho not reached\n", (), "the command `! true` " + stopped.format(1)),
                 ("if true; then\n  false && true\nfi\necho not reached\n", (),
                  "the command `if true; then\n    false && true;\nfi` " + stopped.format(1)),
                 ("exit 3\necho not reached\n", ("exit=3",), "the command `exit 3` " + stopped.format(3)),
                 ("false || true\necho reached\n", (), None),
                 ("true\nfalse && true\n", ("exit=1",), None)]
        for text, options, expected in cases:
            with self.subTest(text=text, options=options):
                fault, output = self.run_block(text, options)
                self.assertEqual(fault, expected, output)
                self.assertNotIn(b"not reached", output)

    def test_block_past_its_time_is_killed_with_its_children(self):
        fault, _ = self.run_block("sleep 30 &\nsleep 30\n", ("timeout=1",))
        self.assertEqual(fault, "still running after 1 s, killed")

    def test_what_a_block_leaves_running_is_killed_and_fails_it(self):
        # A process in a session of its own, whose parent has ended, writes its id through a FIFO.
        escaped = "mkfifo id\n(setsid sh -c 'echo $$ > id; exec sleep 1000' &)\ncat id\n"
        # Which command line a leftover shows depends on how far it got: a forked shell, or sleep.
        cases = [("sleep 1000 &\necho $!\n", (), "^left running: [^;]+$"),
                 (escaped, (), "^left running: [^;]+$"),
                 (escaped + "sleep 30\n", ("timeout=1",), "^still running after 1 s, killed$")]
        for text, options, expected in cases:
            with self.subTest(text=text):
                fault, output = self.run_block(text, ("timeout=10",) + options)
                self.assertRegex(fault or "", expected, output)
                pid = output.split()[0].decode()
                self.assertFalse(os.path.exists(f"/proc/{pid}"), f"process {pid} outlived its block")
                self.assertEqual(runDocBlocks.children(), [])

    def test_source_tree_is_out_of_reach_and_checked(self):
        readme, guide = os.path.join(self.source, "README.md"), os.path.join(self.source, "docs", "guide.md")
        cases = [("echo changed > README.md\nrm docs/guide.md\n", None),
                 (f"echo changed >> {readme}\n", "changed the source tree: README.md"),
                 (f"touch {self.source}/docs/new\n", "changed the source tree: docs/new")]
        for text, expected in cases:
            with self.subTest(text=text):
                with open(guide, "w") as f:
                    f.write("guide\n")
                fault, output = self.run_block(text)
                self.assertEqual(fault, expected, output)
                if expected is None:
                    with open(readme) as f:
                        self.assertEqual(f.read(), "readme\n")
                    self.assertTrue(os.path.exists(guide))
                with open(readme, "w") as f:
                    f.write("readme\n")

    def test_build_under_test_stays_as_built(self):
        manifest = os.path.join(self.build, "install_manifest.txt")
        install = "echo /tmp/prefix/bin/x > build/default/install_manifest.txt\n"
        cases = [(None, install, None), ("/usr/bin/x\n", install, None),
                 (None, "echo x > build/default/install_manifest_tools.txt\n", None),
                 (None, "touch build/default/bin/new\n", "changed the build under test: bin/new"),
                 # A Windows build's Wine prefix is Wine's state, which every program run changes.
                 (None, "mkdir -p build/default/wine && touch build/default/wine/system.reg build/default/wine.lock\n",
                  None),
                 (None, "echo x >> build/default/build.ninja\n", "changed the build under test: build.ninja")]
        for before, text, expected in cases:
            with self.subTest(before=before, text=text):
                with open(os.path.join(self.build, "build.ninja"), "w") as f:
                    f.write("rules\n")
                if before is not None:
                    with open(manifest, "w") as f:
                        f.write(before)
                fault, output = self.run_block(text)
                self.assertEqual(fault, expected, output)
                self.assertEqual(sorted(f for f in os.listdir(self.build) if f.startswith("install_")),
                                 [] if before is None else ["install_manifest.txt"])
                if before is not None:
                    with open(manifest) as f:
                        self.assertEqual(f.read(), before)
                    os.unlink(manifest)


if __name__ == "__main__":
    unittest.main()
