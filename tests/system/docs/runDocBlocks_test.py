#!/usr/bin/env python3
"""The runner of the docs' runnable blocks: what it takes for a block, and how it judges a run."""
import os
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

    def test_mistakes_in_the_marks_are_refused(self):
        cases = {"```sh runnable exit=x\nls\n```\n": "unknown runnable option 'exit=x'",
                 "```sh runnable status=1\nls\n```\n": "unknown runnable option 'status=1'",
                 "```bash runnable\nls\n```\n": "must be ```sh runnable",
                 "```sh runnable\nls\n": "never closes"}
        for text, message in cases.items():
            with self.subTest(text=text), self.assertRaises(ValueError) as caught:
                runDocBlocks.blocks_of("x.md", text)
            self.assertIn(message, str(caught.exception))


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

    def test_block_sees_the_source_tree_and_the_build_as_build_default(self):
        fault, output = self.run_block("cat README.md\ntest -d build/default/bin\ntouch made\npwd\n")
        self.assertIsNone(fault, output)
        self.assertFalse(os.path.exists(os.path.join(self.source, "made")), "writes stay in the temporary folder")
        self.assertFalse(os.path.exists(output.decode().split()[-1]), "the folder is removed afterwards")

    def test_status_must_be_the_expected_one(self):
        cases = [("exit 2\n", (), "ended with status 2, expected 0"), ("exit 2\n", ("exit=2",), None),
                 ("true\n", ("exit=2",), "ended with status 0, expected 2"),
                 ("false\necho not reached\n", (), "ended with status 1, expected 0"),
                 ("false | true\n", (), "ended with status 1, expected 0")]
        for text, options, expected in cases:
            with self.subTest(text=text, options=options):
                fault, output = self.run_block(text, options)
                self.assertEqual(fault, expected, output)
                self.assertNotIn(b"not reached", output)

    def test_block_past_its_time_is_killed_with_its_children(self):
        fault, _ = self.run_block("sleep 30 &\nsleep 30\n", ("timeout=1",))
        self.assertEqual(fault, "still running after 1 s, killed")


if __name__ == "__main__":
    unittest.main()
