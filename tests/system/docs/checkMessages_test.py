#!/usr/bin/env python3
"""The check that docs/troubleshooting.md names every message: which texts of a source it takes
for messages, and when the page names one."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checkMessages  # noqa: E402


def unnamed(page, cpp="", sh=""):
    made = [("x.cpp", part, begins) for part, begins in checkMessages.fragments(cpp)]
    made += [("x.sh", part, begins) for part, begins in checkMessages.shell_fragments(sh)]
    return checkMessages.unnamed(page, made)


class Messages(unittest.TestCase):
    def test_each_form_of_message_is_checked_against_the_page(self):
        # A source line, a page that names its message as printed, and a page that does not.
        cases = [
            ('    *error =\n        "EGL offers no surfaceless platform (EGL_X); "\n        "Mesa is needed";\n',
             "| `... EGL offers no surfaceless platform (EGL_X); Mesa is needed` |", "| `... EGL lacks it` |"),
            ('  kivConsole_UrgentPrint("\\nCould not back up %s", file.c_str());\n',
             "| `Could not back up x/demo.cfg` |", "| `Could not write x/demo.cfg` |"),
            ('  debugMessage(kLevelInfo, "(INFO) Using AVX2 and FMA Instructions");\n',
             "| `MX: (INFO) Using AVX2 and FMA Instructions` |",
             "| `MX: (INFO) Using SSE2 Instructions` (or AVX2 and FMA) |"),
            # A note on standard output that begins with the program's name, which the page
            # need not repeat; the values in it stand for any text.
            ('  std::printf("towerview: frame %d saved to %s\\n", frame, file.c_str());\n',
             "| `towerview: frame N saved to x` |", "| `towerview: saved frame N` |"),
            # All of its parts too short to stand alone: the whole message, values anywhere.
            ('  const std::string message = "spawned " + Count(n) + " in a grid";\n',
             "| `spawned N towers in a grid` |", "| `spawned tower N at (x y z)` |"),
            ('  if (error != nullptr) *error = "the lock file: " + *error;\n',
             "| `towerhost: the lock file: 'x' is a FIFO` |", "| `towerhost: the lock 'x' is a FIFO` |"),
            ('  return Fail(std::string("the save file holds ") + what + " and more");\n',
             "| `towerhost: the save file holds N and more` |", "| `the save file, N` |"),
            # A message that begins where a code span, or the words before it, leave off.
            ('    *error = "wrong magic word";\n',
             "| `error: 'x' is not a save file of these towers: ...` | reasons: `wrong magic word`, `truncated` |",
             "| reasons: `not a tower save file (wrong magic word)` |"),
            ('  std::fprintf(stderr, "towermodels: cannot open \'/dev/null\' for a closed stream: %s\\n", why);\n',
             "| `towerhost: cannot open '/dev/null' for a closed stream: ...` (and the others) |",
             "| `towerhost: cannot open /dev/null` |"),
        ]
        for source, names, lacks in cases:
            with self.subTest(source=source):
                self.assertNotEqual(checkMessages.fragments(source), [], "no message taken from the source")
                self.assertEqual(unnamed(names, cpp=source), [])
                self.assertNotEqual(unnamed(lacks, cpp=source), [], "the page lacks it, and the check did not say")

    def test_what_is_not_a_message_of_its_own_is_left_alone(self):
        cases = [
            # Tables and listings on standard output, without the program's name.
            '  std::printf("frame %d: %zu draws, triangles per actor:%s\\n", frame, draws, text);\n',
            # Text added to another message, which begins elsewhere.
            '    if (error != nullptr) *error += ", not a save file of these towers at all";\n',
            # A literal given to a call, or chosen between two, is a value of the message.
            '  std::string message = "towerview: " + Counted(n, "frame of the run so far") + " drawn";\n',
            '  *error = arg + (one ? " needs a value of its own " : " needs values of their own ") + rest;\n',
        ]
        page = "| `error: 'x' is the lock file, not a save file of these towers at all` | `towerview: N frames drawn` |"
        for source in cases:
            with self.subTest(source=source):
                self.assertEqual(unnamed(page, cpp=source), [])

    def test_the_scripts_messages_are_checked(self):
        script = ('  *) echo "usage: scripts/deps.sh [run|bench|all]" >&2; exit 2 ;;\n'
                  'message="uninstall.sh: removed $removed files of actTower from \'$prefix\'"\n'
                  '((gone == 0)) || message+=" ($gone files it listed were gone already)"\n')
        names = ("| `usage: scripts/deps.sh [run\\|bench\\|all]` |"
                 "| `uninstall.sh: removed N files of actTower from 'x'` (and ` (M files it listed were gone already)`) |")
        self.assertEqual(unnamed(names, sh=script), [])
        self.assertEqual(len(unnamed("| `uninstall.sh: removed N files` |", sh=script)), 3)


if __name__ == "__main__":
    unittest.main()
