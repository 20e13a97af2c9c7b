#!/usr/bin/env python3
"""Fails when a file of Wavelore/ includes a file of a folder on a higher floor than its own.

The folders of Wavelore/ stand on floors, lowest first; a file may include its own folder and the
folders below it, so that no folder depends on one built on top of it.
"""
import os
import re
import sys

FLOORS = ["Support", "Models", "Storage", "Publishing", "Subscriptions", "Acquisition", "Processing", "Controller",
          "Views", "App"]
RANK = {name: floor for floor, name in enumerate(FLOORS)}
INCLUDE = re.compile(r'\s*#\s*include\s+"Wavelore/([^/"]+)/')


def upward_includes(root):
    found = []
    base = os.path.join(root, "Wavelore")
    for folder, _, files in os.walk(base):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            own = os.path.relpath(path, base).split(os.sep)[0]
            if own not in RANK:
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if match and RANK.get(match.group(1), -1) > RANK[own]:
                        found.append(f"{os.path.relpath(path, root)}:{number}: {own} includes {match.group(1)}: "
                                     f"{line.strip()}")
    return found


if __name__ == "__main__":
    problems = upward_includes(sys.argv[1])
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)
