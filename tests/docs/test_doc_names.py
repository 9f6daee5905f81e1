#!/usr/bin/env python3
"""The doc-name check: on a small tree it finds each kind of name that is
gone and passes what exists; on this tree every cited name exists."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check-doc-names.py")
SOURCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(CHECK), "..")


def run(tree):
    return subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True, timeout=120)


class DocNames(unittest.TestCase):
    def test_a_small_tree_names_what_is_gone(self):
        with tempfile.TemporaryDirectory() as tree:
            os.makedirs(os.path.join(tree, "docs"))
            os.makedirs(os.path.join(tree, "client", "core"))
            with open(os.path.join(tree, "client", "core", "send.cpp"), "w") as f:
                f.write("bool WriteRequest() { return true; }\nTEST(SendRoad, KeepsTheRequest) {}\n"
                        "int RegOpenKeyExA();\n")
            with open(os.path.join(tree, "README.md"), "w") as f:
                f.write("See `client/core/send.cpp` and `WriteRequest()`.\n")
            with open(os.path.join(tree, "docs", "a.md"), "w") as f:
                f.write("`client/core/gone.cpp`, `ReadRequest`, `SendRoad.LosesTheRequest`,\n"
                        "`SendRoad.KeepsTheRequest`, `RegOpenKeyEx`, `mvncsend.INI`, `ATTACH.MVN`, `prnsetup`,\n"
                        "`Faxout.tmp`, `<root>/temp`, `lib/mvn/`.\n```\n`NotCheckedInAFence`\n```\n")
            result = run(tree)
            self.assertEqual(result.returncode, 1, result.stdout)
            lines = result.stdout.splitlines()
            self.assertEqual(lines[:3], [
                "docs/a.md:1: `client/core/gone.cpp` names a file that does not exist",
                "docs/a.md:1: `ReadRequest` names ReadRequest, which no source has",
                "docs/a.md:1: `SendRoad.LosesTheRequest` names a test that does not exist",
            ])
            self.assertEqual(lines[3], "3 cited names do not exist")

    def test_every_name_this_tree_cites_exists(self):
        result = run(SOURCE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
