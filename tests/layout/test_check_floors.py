#!/usr/bin/env python3
"""The floor check sees an upward include however it is spelled, and lets downward ones be."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_floors import upward_includes  # noqa: E402

CASES = [
    # (including file, include line, upward?)
    ("Wavelore/Processing/Step.cpp", '#include "Wavelore/Controller/AppController.h"', True),
    ("Wavelore/Processing/Step.cpp", "#include <Wavelore/Controller/AppController.h>", True),
    ("Wavelore/Processing/Step.cpp", '#include "../Controller/AppController.h"', True),
    ("Wavelore/Views/Onboarding/Launch.cpp", '#include "../../App/Registry.h"', True),
    ("Wavelore/Processing/Step.cpp", '#  include"Wavelore/Controller/AppController.h"', True),
    ("Wavelore/Controller/AppController.cpp", '#include "Wavelore/Processing/Step.h"', False),
    ("Wavelore/Controller/AppController.cpp", "#include <Wavelore/Processing/Step.h>", False),
    ("Wavelore/Controller/AppController.cpp", '#include "../Processing/Step.h"', False),
    ("Wavelore/Processing/Step.cpp", '#include "Platform/Http.h"', False),
    ("Wavelore/Processing/Step.cpp", "#include <QUrl>", False),
]

HEADERS = ["Wavelore/Controller/AppController.h", "Wavelore/Processing/Step.h", "Wavelore/App/Registry.h",
           "Platform/Http.h"]


class FloorCheck(unittest.TestCase):
    def test_reports_exactly_the_includes_of_a_higher_floor(self):
        for including, line, upward in CASES:
            with self.subTest(including=including, line=line), tempfile.TemporaryDirectory() as root:
                for path in HEADERS + [including]:
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "a", encoding="utf-8") as source:
                        source.write(line + "\n" if path == including else "#pragma once\n")
                found = upward_includes(root)
                self.assertEqual(len(found), 1 if upward else 0, found)


if __name__ == "__main__":
    unittest.main()
