#!/usr/bin/env python3
"""The check of the API reference's HTML (scripts/checkReference.py): a raw backtick in the
text a reader sees is a fault; the headers' source pages and code fragments show code as
written."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
import checkReference  # noqa: E402


class RawBackticks(unittest.TestCase):
    def test_only_text_a_reader_sees_is_judged(self):
        # Each page, and whether it is a fault.
        cases = [
            ("kivFile_8h.html", "<p>Copies <code>from</code> to <code>to</code>.</p>", False),
            ("kivFile_8h.html", "<p>Copies `from` to `to`.</p>", True),
            ("structkivVariable.html", "<td>Plug-ins read only <b>`value`</b>.</td>", True),
            ("kivFile_8h_source.html", '<div class="line">// Copies `from` to `to`.</div>', False),
            ("reference.html",
             '<div class="fragment"><div class="line">x = `y`;</div>\n</div><!-- fragment --><p>Text.</p>', False),
        ]
        for name, body, fault in cases:
            with self.subTest(page=name, body=body), tempfile.TemporaryDirectory() as html:
                with open(os.path.join(html, name), "w", encoding="utf-8") as f:
                    f.write(f"<html><body>{body}</body></html>")
                faults = checkReference.check_html(html)
                self.assertEqual(len(faults), 1 if fault else 0, faults)
                if fault:
                    self.assertTrue(faults[0].startswith(name + ": "), faults)


if __name__ == "__main__":
    unittest.main()
