"""tools/preview's reading of a scene, in-process on small texts: what it passes on to gnuplot,
what it refuses and why, and its 64 KiB limits wherever a token lies in the pieces it reads."""

import errno
import io
import os
import shutil
import subprocess
import sys
import unittest

# Run alone too, the sources stay as they are: no bytecode cache beside the tests or the tools.
sys.dont_write_bytecode = True
from preview_support import (  # noqa: E402
    EMPTY_SCENE, GOOD_START, LEFT_OPEN_TOO_LONG, PIECE, STRING_TOO_LONG, WORD_TOO_LONG,
    load_preview, preview_copy, quadspray, temp_dir, write)

preview = load_preview()


def read(text):
    """The face count and what each colour group gets from reading `text`."""
    groups = [io.BytesIO() for _ in range(preview.GROUPS)]
    faces = preview.read_scene(io.BytesIO(text), b"scene.an8", groups)
    return faces, [g.getvalue() for g in groups]


class FailingRead(io.BytesIO):
    """A scene whose reads fail from the `fails`-th on."""

    def __init__(self, text, fails):
        super().__init__(text)
        self.reads, self.fails = 0, fails

    def read(self, size=-1):
        self.reads += 1
        if self.reads >= self.fails:
            raise OSError(errno.EIO, os.strerror(errno.EIO))
        return super().read(size)


class Reading(unittest.TestCase):
    def refusal(self, text):
        with self.assertRaises(preview.Failure) as refused:
            read(text)
        return refused.exception.args[0]

    def test_faces_name_points_by_number(self):
        faces, groups = read(GOOD_START + b"points{ ( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) ( -1 -2 -3 ) }\n"
                             b"faces { 4 0 0 -1 ( (0) (01) (-0) (0003 7 8) ) } } }\n")
        self.assertEqual(faces, 1)
        self.assertEqual(groups[0], b"1 2 3\n4 5 6\n1 2 3\n-1 -2 -3\n\n")

    def test_quoted_strings_across_pieces(self):
        # A string shorter than a piece that starts in the first piece and ends in the second,
        # braces and parentheses in it; a quote left open on its line is plain text.
        header = (b"header {\npad {" + b" x" * 20000 + b' }\nname { "' + b"} } ( " * 5000 +
                  b'" }\nopen { "left open }\n}\n')
        faces, groups = read(header + b'object { "o" mesh {\npoints { ( 1 2 3 ) ( 4 5 6 ) '
                             b"( 7 8 9 ) }\nfaces { 3 0 0 -1 ( (0) (1) (2) ) } } }\n")
        self.assertEqual((faces, groups[0]), (1, b"1 2 3\n4 5 6\n7 8 9\n\n"))

    def test_line_ends_do_not_change_what_is_drawn(self):
        # Line breaks mean nothing to a reader of the format: quadspray's scene with CRLF line
        # ends, or all on one line longer than a piece, gives the same faces.
        directory = temp_dir(self)
        quadspray(self, 1000, directory)
        with open(os.path.join(directory, "mess.an8"), "rb") as f:
            scene = f.read()
        drawn = read(scene)
        self.assertEqual(drawn[0], 1000)
        for name, newline in [("CRLF", b"\r\n"), ("one line", b" ")]:
            with self.subTest(name):
                changed = scene.replace(b"\n", newline) + b"\n"
                self.assertGreater(len(changed), 100 << 10)
                self.assertEqual(read(changed), drawn)

    def test_not_a_scene_is_refused_with_its_reason(self):
        rows = [
            ("plain text", b"hello\n", b"no header block"),
            ("no faces block", GOOD_START + b"\t\tpoints{\n\t\t\t( 1 2 3 )\n\t\t}\n\t}\n}\n",
             b"the mesh has no faces block"),
            ("face names a point below 0",
             GOOD_START + b"points{ ( 1 2 3 ) } faces { 4 0 0 -1 ( (0) (0) (-1) (0) ) } } }",
             b"a face names point -1, which does not exist"),
            ("face names a missing point",
             GOOD_START + b"points{ ( 1 2 3 ) } faces { 4 0 0 -1 ( (0) (0) (0) (1) ) } } }",
             b"a face names point 1, which does not exist"),
            ("cut short", GOOD_START + b"\t\tpoints{\n\t\t\t( 1 2", b"the file ends early"),
            ("coordinate not an integer", GOOD_START + b"points{ ( 1 2.5 3 ) } faces { } } }",
             b"a point coordinate is not an integer: 2.5"),
            ("text after the object", GOOD_START + b"points{ } faces { } } }\nobject {",
             b"text after the object"),
            ("no points block", GOOD_START + b"faces { } } }", b"the mesh has no points block"),
            ("a face of two corners",
             GOOD_START + b"points{ ( 1 2 3 ) ( 4 5 6 ) } faces { 2 0 0 -1 ( (0) (1) ) } } }",
             b"a face has 2 corners"),
            ("a brace in a corner",
             GOOD_START + b"points{ ( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) } "
             b"faces { 3 0 0 -1 ( (0 } ) (1) (2) ) } } }",
             b'unexpected "}" in a face'),
            ("a word longer than a piece",
             GOOD_START + b"points{ ( 1 2 " + b"7" * 200000 + b" ) } faces { } } }",
             WORD_TOO_LONG),
        ]
        for name, text, reason in rows:
            with self.subTest(name):
                self.assertEqual(self.refusal(text), reason)

    def test_a_read_error_is_a_read_error(self):
        # Wherever it comes, in the middle of the scene too, it is no fault of the scene's.
        points = GOOD_START + b"points{ " + b"( 1 2 3 ) " * 20000 + b"} faces { } } }\n"
        left_open = b'header { "' + b" " * (PIECE + 100) + b"\n}\n"
        rows = [("at the start", points, 1), ("in the middle", points, 2),
                ("while a quote left open is followed", left_open, 2)]
        for name, text, fails in rows:
            with self.subTest(name):
                with self.assertRaises(preview.Unreadable) as refused:
                    preview.read_scene(FailingRead(text, fails), b"scene.an8",
                                       [io.BytesIO() for _ in range(preview.GROUPS)])
                self.assertEqual(refused.exception.args[0],
                                 b"cannot read scene.an8: Input/output error")

    def test_tokens_are_read_whole_up_to_64_kib(self):
        # A word or a quoted string may be 64 KiB long, not a byte more, wherever it lies in the
        # pieces the scene is read in; a quote left open on its line is plain text, which may be
        # followed by as much on its line. The token goes into the header, starting `at` bytes
        # into the file.
        def quoted(inside):
            return b'"' + b"s" * inside + b'"'

        def left_open(blanks):
            return b'"' + b" " * blanks + b"\n"

        rows = [
            ("a word of 64 KiB across two pieces", b"w" * PIECE, 65000, None),
            ("a word a byte longer across two pieces", b"w" * (PIECE + 1), 65000, WORD_TOO_LONG),
            ("a word of 64 KiB that starts a piece", b"w" * PIECE, PIECE, None),
            ("a word a byte longer that starts a piece", b"w" * (PIECE + 1), PIECE, WORD_TOO_LONG),
            ("a quoted string of 64 KiB", quoted(PIECE - 2), 65000, None),
            ("a quoted string a byte longer", quoted(PIECE - 1), 65000, STRING_TOO_LONG),
            ("a quoted string of 200000 bytes", quoted(200000), 65000, STRING_TOO_LONG),
            ("a quote left open with 64 KiB after it", left_open(PIECE), 65000, None),
            ("a quote left open with a byte more after it", left_open(PIECE + 1), 65000,
             LEFT_OPEN_TOO_LONG),
            # The quote is the last byte of a piece, and what follows it fills the next piece
            # exactly, or a byte more.
            ("a quote ending a piece with 64 KiB after it", left_open(PIECE), PIECE - 1, None),
            ("a quote ending a piece with a byte more after it", left_open(PIECE + 1), PIECE - 1,
             LEFT_OPEN_TOO_LONG),
            ("a quote left open with 200000 blanks after it", left_open(200000), 100,
             LEFT_OPEN_TOO_LONG),
            ("a quote left open with 200000 blanks to the end of the file",
             b'"' + b" " * 200000, 100, LEFT_OPEN_TOO_LONG),
            # Blanks and braces inside a string are not where a piece may be cut.
            ("a string with a brace that ends a piece", b'"a } b"', PIECE - 7, None),
            ("a string with a brace and a word after it across pieces", b'"a } b"xyz',
             PIECE - 8, None),
        ]
        for name, token, at, refusal in rows:
            with self.subTest(name):
                start = b"header {\n"
                scene = start + b" " * (at - len(start)) + token + b"\n}\n"
                self.assertEqual(scene.index(token), at)
                scene += b'object { "o" mesh { points { } faces { } } }\n'
                if refusal is None:
                    self.assertEqual(read(scene)[0], 0)
                else:
                    self.assertEqual(self.refusal(scene), refusal)


class Imported(unittest.TestCase):
    """Imported, the preview only defines: sys.path, Python's bytecode flag and the signals are
    the importer's as they were. Run, it writes no bytecode beside itself. Both on a copy of the
    preview and the shared/ it loads, where bytecode would land."""

    def test_imported_it_only_defines_and_run_it_writes_no_bytecode(self):
        copy = preview_copy(self)
        copied = os.path.join(copy, "tools", "preview")
        code = """import importlib.machinery, importlib.util, signal, sys
state = lambda: (list(sys.path), sys.dont_write_bytecode, signal.getsignal(signal.SIGINT))
before = state()
loader = importlib.machinery.SourceFileLoader("preview", sys.argv[1])
loader.exec_module(importlib.util.module_from_spec(
    importlib.util.spec_from_file_location("preview", sys.argv[1], loader=loader)))
print(before == state(), ascii(before), ascii(state()))
"""
        done = subprocess.run([sys.executable, "-I", "-c", code, copied], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(done.stdout.startswith(b"True "), done.stdout)
        for directory, names, _ in os.walk(copy):
            if "__pycache__" in names:
                shutil.rmtree(os.path.join(directory, "__pycache__"))
        write(os.path.join(copy, "mess.an8"), EMPTY_SCENE)
        done = subprocess.run([copied, "mess.an8", "x.png"], cwd=copy, env={"PATH": "/nowhere"},
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((done.returncode, done.stderr),
                         (1, b"preview: needs gnuplot (Debian package gnuplot-nox)\n"))
        self.assertEqual([d for d, names, _ in os.walk(copy) if "__pycache__" in names], [])


if __name__ == "__main__":
    unittest.main()
