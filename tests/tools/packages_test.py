#!/usr/bin/python3 -I
"""The one list of the Debian packages that every test needs, shared/test-packages, and the
places that name them again: the README's command that runs every test installs exactly these,
its command that builds the program alone installs some of them, and debian/control's
Build-Depends and debian/tests/control's Depends are among them. (.ci/run reads the list.)"""

import os
import re
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))


def read(*path):
    with open(os.path.join(TOP, *path), encoding="utf-8") as f:
        return f.read()


def listed():
    """The list's packages, in its order."""
    return [line.split("#")[0].strip() for line in read("shared", "test-packages").splitlines()
            if line.split("#")[0].strip()]


def readme_installs(preset):
    """The packages the README's one-line command of `preset` installs."""
    lines = [line for line in read("README.md").splitlines()
             if f"cmake --workflow --preset {preset}" in line and "apt-get install" in line]
    assert len(lines) == 1, f"the README has {len(lines)} install lines for the {preset} preset"
    words = lines[0].split("apt-get install", 1)[1].split("&&")[0].split()
    return [word for word in words if not word.startswith("-")]


def field(control, name):
    """The packages a field of a control file names, each without its version or profile."""
    match = re.search(rf"^{name}:(.*(?:\n[ \t].*)*)", control, re.MULTILINE)
    assert match, f"no {name} field"
    names = []
    for relation in match.group(1).split(","):
        name_only = re.split(r"[\s(<\[]", relation.strip(), maxsplit=1)[0]
        if name_only:
            names.append(name_only)
    return names


class Packages(unittest.TestCase):
    def test_the_list_names_each_package_once(self):
        packages = listed()
        self.assertTrue(packages)
        self.assertEqual(len(packages), len(set(packages)), packages)

    def test_the_readme_installs_the_list_to_run_every_test(self):
        self.assertEqual(sorted(readme_installs("test")), sorted(listed()))

    def test_the_readme_builds_the_program_with_some_of_them(self):
        self.assertLessEqual(set(readme_installs("release")), set(listed()))

    def test_the_package_needs_none_that_the_tests_lack(self):
        # debhelper-compat is debhelper's; "@" is the package under test.
        build = ["debhelper" if name == "debhelper-compat" else name
                 for name in field(read("debian", "control"), "Build-Depends")]
        tested = [name for name in field(read("debian", "tests", "control"), "Depends")
                  if name != "@"]
        for what, names in (("Build-Depends", build), ("debian/tests Depends", tested)):
            with self.subTest(what):
                self.assertLessEqual(set(names), set(listed()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
