#!/usr/bin/env python3
"""The layer check on small trees made for each case: it must find what is wrong."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "layers",
                     "check_layers.py")

TABLE = """
base   -
mid    base
top    mid base
top/inner mid
tests  *
tools  -
"""


def run(files, table=TABLE):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**files, "tools/layers/layers.txt": table}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class LayerCheck(unittest.TestCase):
    def test_cases(self):
        # (what, files, exit status, text the report must hold)
        cases = [
            ("downward includes pass",
             {"base/a.h": "", "mid/b.h": '#include "base/a.h"\n',
              "top/c.cpp": '#include "mid/b.h"\n#include "base/a.h"\n#include <vector>\n',
              "tests/t.cpp": '#include "top/c.cpp"\n'}, 0, ""),
            ("an upward include fails",
             {"base/a.h": '#include "mid/b.h"\n', "mid/b.h": ""}, 1,
             'base/a.h:1: base may not include mid ("mid/b.h")'),
            ("nothing is implied: a layer two below must be listed",
             {"base/a.h": "", "top/inner/d.h": '#include "base/a.h"\n'}, 1,
             "top/inner may not include base"),
            ("a sub-folder is its own layer, also for its parent",
             {"mid/b.h": '  #  include "top/inner/d.h"\n', "top/inner/d.h": ""}, 1,
             "mid may not include top/inner"),
            ("a new top-level folder has to state where it sits",
             {"fresh/x.cpp": "", "base/a.h": ""}, 1,
             "fresh/: a top-level folder the layer table does not know"),
            ("includes are written from the root",
             {"mid/b.h": "", "mid/c.h": '#include "b.h"\n'}, 1,
             'write the include from the repository root: "mid/b.h"'),
            ("a generated file is not ours",
             {"tests/t.cpp": '#include "t.moc"\n'}, 0, ""),
            ("a table that goes round in a circle is refused",
             {"base/a.h": ""}, 2, "circle"),
            ("a folder the table names must have its own line",
             {"base/a.h": ""}, 2, "nowhere"),
        ]
        tables = {"a table that goes round in a circle is refused": "base mid\nmid base\n",
                  "a folder the table names must have its own line": "base nowhere\n"}
        for what, files, status, text in cases:
            with self.subTest(what):
                got, report = run(files, tables.get(what, TABLE))
                self.assertEqual(got, status, report)
                self.assertIn(text, report)


if __name__ == "__main__":
    unittest.main()
