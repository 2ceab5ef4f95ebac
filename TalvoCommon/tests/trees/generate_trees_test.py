#!/usr/bin/env python3
"""The typed-tree generator on a small schema with one leaf of every kind: the schema
generates, and each fault in it is refused with the line and the reason, before any C++ is
written. Usage: generate_trees_test.py <generate_trees.py>"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

GENERATOR = None

SCHEMA = """\
tree Sample
Group                 group
Group/Switch          bool          yes                -- every kind once
Group/Gain            double        1.5   0.5..8.0
Group/Count           count         3     0..10
Group/Exposure        microseconds  8333  8333..100000
Group/Interval        milliseconds  0
Group/History         days          7
Group/Stamp           timepoint     0
Group/Name            text          "a b"
Group/Mode            enum          Plain  Plain|Diamond
"""


def run(schema_text):
    with tempfile.TemporaryDirectory() as folder:
        schema = Path(folder) / "Sample.tree"
        schema.write_text(schema_text)
        result = subprocess.run([sys.executable, GENERATOR, str(schema), "--header-dir", folder + "/h",
                                 "--source-dir", folder + "/s"], capture_output=True, text=True)
        written = sorted(p.name for p in Path(folder).rglob("*") if p.suffix in (".h", ".cpp"))
        return result.returncode, result.stderr.strip(), written


def replaced(line_start, new_line):
    lines = SCHEMA.splitlines()
    index = next(i for i, line in enumerate(lines) if line.startswith(line_start))
    lines[index] = new_line
    return "\n".join(lines) + "\n", index + 1


class Generator(unittest.TestCase):
    def test_every_kind_generates(self):
        code, error, written = run(SCHEMA)
        self.assertEqual((code, error), (0, ""))
        self.assertEqual(written, ["Sample.cpp", "Sample.h"])

    def test_faulty_lines_are_refused_with_line_and_reason(self):
        table = [
            ("Group/Switch", "Group/Switch bool maybe", "a bool default is yes or no, not 'maybe'"),
            ("Group/Gain", "Group/Gain double abc", "could not convert string to float: 'abc'"),
            ("Group/Gain", "Group/Gain double 9.0 0.5..8.0", "default 9.0 is outside 0.5..8.0"),
            ("Group/Gain", "Group/Gain double 1.0 8.0..0.5", "bounds 8.0..0.5 hold no value"),
            ("Group/Gain", "Group/Gain double 1.0 0.5..x", "could not convert string to float: 'x'"),
            ("Group/Gain", "Group/Gain double 1.0 0.5-8.0", "bounds are <min>..<max> on a numeric leaf"),
            ("Group/Count", "Group/Count count -1", "'-1' is negative for an unsigned leaf"),
            ("Group/Count", "Group/Count count 1.5", "invalid literal for int() with base 10: '1.5'"),
            ("Group/Count", "Group/Count count 3 -2..10", "'-2' is negative for an unsigned leaf"),
            ("Group/History", "Group/History days -7", "'-7' is negative for an unsigned leaf"),
            ("Group/Interval", "Group/Interval milliseconds", "leaf 'Group/Interval' has no default"),
            ("Group/Stamp", "Group/Stamp timepoint now", "invalid literal for int() with base 10: 'now'"),
            ("Group/Name", 'Group/Name text "a" 0..1', "bounds are <min>..<max> on a numeric leaf"),
            ("Group/Mode", "Group/Mode enum Other Plain|Diamond", "default 'Other' is not one of the values"),
            ("Group/Mode", "Group/Mode enum Plain Plain|Plain", "the values of an enum are distinct"),
            ("Group/Mode", "Group/Mode enum Plain Plain|Two-Tone", "value 'Two-Tone' is not a C++ name"),
            ("Group/Mode", "Group/Mode enum Plain Plain|Diamond extra", "unexpected 'extra'"),
            ("Group/Name", 'Group/My-Name text ""', "name 'My-Name' is not a C++ name"),
            ("Group/Name", "Group/Name float 1", "unknown kind 'float'"),
            ("Group   ", "Group group 1", "a group has no default or range"),
            ("Group/Name", 'Missing/Name text ""', "no group 'Missing' above 'Missing/Name'"),
            ("Group/Name", "Group/Gain double 1.0", "'Group/Gain' appears twice"),
            ("Group/Name", 'Group/Switch/Name text ""', "no group 'Group/Switch' above 'Group/Switch/Name'"),
            ("tree", "tree Sample Other", "'tree' takes one name"),
        ]
        for start, line, reason in table:
            with self.subTest(line=line):
                text, number = replaced(start, line)
                code, error, written = run(text)
                self.assertNotEqual(code, 0)
                self.assertEqual(error, f"Sample.tree:{number}: {reason}")
                self.assertEqual(written, [])

    def test_schema_level_refusals(self):
        code, error, written = run('Group/Name text ""\n' + SCHEMA)
        self.assertEqual((error, written), ("Sample.tree:1: a 'tree' line comes first", []))
        code, error, written = run(SCHEMA + "Empty group\n")
        self.assertEqual((error, written), ("Sample.tree: group 'Empty' has no children", []))
        self.assertNotEqual(code, 0)


if __name__ == "__main__":
    GENERATOR = sys.argv.pop(1)
    unittest.main()
