#!/usr/bin/env python3
"""Draws every icon and logo of the desktop program again into a scratch folder and compares
each image with the checked-in one, byte for byte. Exits 1 naming each image that differs or
that a script draws but that is not checked in."""
import filecmp
import os
import subprocess
import sys
import tempfile

STUDIO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# (script, folder of its images), relative to TalvoStudio/.
SCRIPTS = [
    ("resources/make_icons.py", "resources/icons"),
    ("src/capture/resources/make_icons.py", "src/capture/resources/icons"),
    ("src/mainwindow/resources/make_icons.py", "src/mainwindow/resources/icons"),
    ("src/about/resources/make_logo.py", "src/about/resources"),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for script, folder in SCRIPTS:
            out = os.path.join(scratch, folder)
            subprocess.run([sys.executable, os.path.join(STUDIO, script), out], check=True)
            for name in sorted(os.listdir(out)):
                stored = os.path.join(STUDIO, folder, name)
                if not os.path.exists(stored):
                    failures.append(f"{folder}/{name} is drawn by {script} but not checked in")
                elif not filecmp.cmp(os.path.join(out, name), stored, shallow=False):
                    failures.append(f"{folder}/{name} differs from what {script} draws")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
