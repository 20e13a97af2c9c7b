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
INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)[>"]')


def included_folder(base, root, folder, quote, target):
    """The folder of Wavelore/ an include names, as the compiler finds it: a quoted name beside the
    including file first, then from the project's root (where <...> names are found too)."""
    candidates = [os.path.join(folder, target)] if quote == '"' else []
    candidates.append(os.path.join(root, target))
    for candidate in candidates:
        if quote == '"' and candidate != candidates[-1] and not os.path.exists(candidate):
            continue
        relative = os.path.relpath(os.path.normpath(candidate), base).split(os.sep)
        if len(relative) > 1 and relative[0] != os.pardir:
            return relative[0]
        return None
    return None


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
                    if not match:
                        continue
                    other = included_folder(base, root, folder, match.group(1), match.group(2))
                    if RANK.get(other, -1) > RANK[own]:
                        found.append(f"{os.path.relpath(path, root)}:{number}: {own} includes {other}: "
                                     f"{line.strip()}")
    return found


if __name__ == "__main__":
    problems = upward_includes(sys.argv[1])
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)
