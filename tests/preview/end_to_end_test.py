"""tools/preview run as a user runs it, with the real gnuplot: a generated scene becomes a PNG of
sensible size, an empty one the empty cube, any name is only a path, the PNG goes where its path
leads with the mode it should have, and a file that is not a scene, or a PNG it cannot write,
is refused with a reason and a failure status, leaving nothing behind. A stand-in gnuplot is
used only where the real one cannot show the fault: a gnuplot that fails in a given way, that
tells what it was given, or that waits to be stopped."""

import ast
import errno
import os
import select
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

# Run alone too, the sources stay as they are: no bytecode cache beside the tests or the tools.
sys.dont_write_bytecode = True
from preview_support import (  # noqa: E402
    DRAWS_A_TINY_PNG, EMPTY_SCENE, GOOD_START, LEFT_OPEN_TOO_LONG, PREVIEW, REAL_GNUPLOT,
    STRING_TOO_LONG, TOP, WORD_TOO_LONG, PreviewCase, default_signals, entries, is_png, limits,
    preview_copy, quadspray, read, run, small_disk_command, stand_in, temp_dir, why_no_small_disk,
    why_permissions_do_not_bind, write)


class Drawing(PreviewCase):
    def test_draws_a_generated_scene_to_a_png(self):
        quadspray(self, 40, self.dir)
        result = run([], self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, b"mess.png\n")
        png = read(self.path("mess.png"))
        self.assertTrue(is_png(png))
        self.assertEqual(png[12:16], b"IHDR")
        self.assertEqual(struct.unpack(">II", png[16:24]), (800, 720))
        # Forty filled quads make a busy picture; an empty plot compresses to far less.
        self.assertGreater(len(png), 40 << 10)
        self.assertLess(len(png), 2 << 20)

    def test_draws_the_empty_cube_for_a_scene_without_faces(self):
        quadspray(self, 0, self.dir)
        result = run(["mess.an8", "empty.png"], self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, b"empty.png\n")
        self.assertTrue(is_png(read(self.path("empty.png"))))

    def test_png_name_is_the_scenes_beside_it(self):
        # Without ".an8" at its end, the scene's whole name gets ".png", in its own directory.
        rows = [("no extension", "scene", "scene.png"),
                ("another extension", "scene.txt", "scene.txt.png"),
                ("in a directory named .an8", "sub.an8/scene", "sub.an8/scene.png"),
                (".an8 twice", "sub.an8/x.an8.an8", "sub.an8/x.an8.png"),
                (".an8 alone", "sub.an8/.an8", "sub.an8/.png"),
                (".AN8 in capitals", "sub.an8/scene.AN8", "sub.an8/scene.AN8.png")]
        for name, scene, png in rows:
            with self.subTest(name):
                directory = temp_dir(self)
                os.mkdir(os.path.join(directory, "sub.an8"))
                write(os.path.join(directory, scene), EMPTY_SCENE)
                result = run([scene], directory)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, png.encode() + b"\n")
                self.assertTrue(is_png(read(os.path.join(directory, png))))
                made = entries(directory) | {"sub.an8/" + n for n in
                                              entries(os.path.join(directory, "sub.an8"))}
                self.assertEqual(made, {"sub.an8", scene, png})

    def test_not_a_scene_is_refused_in_one_line(self):
        # What it says goes out as one line: a control character is shown as in a Python
        # string, and a number of thousands of digits is only a point that does not exist.
        nines = b"9" * 5000
        rows = [
            ("missing file", None, b"preview: cannot read scene.an8: No such file or directory\n"),
            ("plain text", b"hello\n",
             b"preview: scene.an8 is not a quadspray scene: no header block\n"),
            ("control characters in what it found",
             GOOD_START + b"points{ ( 1 \x1b[31m\x7f 3 ) } } }",
             b"preview: scene.an8 is not a quadspray scene: a point coordinate is not an "
             b"integer: \\x1b[31m\\x7f\n"),
            ("a point of thousands of digits",
             GOOD_START + b"points{ ( 1 2 3 ) } faces { 3 0 0 -1 ( (0) (0) (" + nines +
             b") ) } } }",
             b"preview: scene.an8 is not a quadspray scene: a face names point " + nines +
             b", which does not exist\n"),
        ]
        for name, content, err in rows:
            with self.subTest(name):
                directory, scratch = temp_dir(self), temp_dir(self)
                if content is not None:
                    write(os.path.join(directory, "scene.an8"), content)
                result = run(["scene.an8"], directory, env={"TMPDIR": scratch})
                self.assertEqual((result.returncode, result.stderr), (1, err))
                self.assertFalse(os.path.exists(os.path.join(directory, "scene.png")))
                self.assertEqual(entries(scratch), set(), "the scratch directory was left")

    def test_what_cannot_start_is_refused_at_once(self):
        # What is not a readable file of a scene, or more paths than two, is refused with the
        # reason: a FIFO that no one writes to must not keep the preview waiting.
        rows = [
            ("a FIFO", ["fifo.an8"], None,
             b"preview: cannot read fifo.an8: it is not a regular file\n"),
            ("a directory", ["dir.an8"], None, b"preview: cannot read dir.an8: Is a directory\n"),
            ("three paths", ["mess.an8", "a.png", "b.png"], None,
             b"preview: usage: tools/preview [SCENE [PNG]]\n"),
            ("no scratch directory", ["mess.an8", "a.png"], "none",
             b"preview: cannot make a scratch directory in {dir}/none: No such file or "
             b"directory\n"),
            # A regular file whose first read fails: a read error, not a scene's fault.
            ("a read error", ["/proc/self/mem", "a.png"], None,
             b"preview: cannot read /proc/self/mem: Input/output error\n"),
        ]
        for name, args, tmpdir, err in rows:
            with self.subTest(name):
                directory = temp_dir(self)
                os.mkfifo(os.path.join(directory, "fifo.an8"))
                os.mkdir(os.path.join(directory, "dir.an8"))
                quadspray(self, 2, directory)
                env = {"TMPDIR": os.path.join(directory, tmpdir)} if tmpdir else {}
                result = run(args, directory, env=env, timeout=20)
                self.assertFailed(result, err.replace(b"{dir}", os.fsencode(directory)))
                self.assertEqual(entries(directory), {"fifo.an8", "dir.an8", "mess.an8"})


# A recording stand-in: the title and colours it is given, then what it would draw, each group
# from 0 to its second argument, as the plot script does.
RECORDS_WHAT_IT_DRAWS = """printf '%s' "$4" > "$CAPTURE/title"
printf '%s' "$6" > "$CAPTURE/colours"
g=0
while [ "$g" -le "$5" ]; do
    echo "group $g"; cat "quads.$g" || echo missing
    g=$((g + 1))
done > "$CAPTURE/drawn"
""" + DRAWS_A_TINY_PNG


class FaceCount(PreviewCase):
    """Faces are dealt out to gnuplot's colour groups in turn: whatever their number, the groups
    it is told to draw hold every face once, each group has a colour, and the title gives the
    count, "quad" for one alone."""

    needs_gnuplot = False

    def test_every_face_is_drawn_once_and_counted_in_the_title(self):
        rows = [("none", 0, "mess.an8: 0 quads"), ("one", 1, "mess.an8: 1 quad"),
                ("two", 2, "mess.an8: 2 quads"),
                ("one short of the groups", 7, "mess.an8: 7 quads"),
                ("one per group", 8, "mess.an8: 8 quads"),
                ("one more than the groups", 9, "mess.an8: 9 quads"),
                ("two per group", 16, "mess.an8: 16 quads")]
        env = stand_in(self, RECORDS_WHAT_IT_DRAWS)
        for name, faces, title in rows:
            with self.subTest(name):
                directory, capture = temp_dir(self), temp_dir(self)
                # Face i is the quad of points 4i to 4i+3, point j at (j, 0, 0), so that its
                # corners tell which face it is.
                points = b"".join(b"( %d 0 0 ) " % j for j in range(4 * faces))
                quads = b"".join(b"4 0 0 -1 ( " +
                                 b"".join(b"(%d) " % j for j in range(4 * i, 4 * i + 4)) + b")\n"
                                 for i in range(faces))
                write(os.path.join(directory, "mess.an8"),
                      GOOD_START + b"points { " + points + b"}\nfaces {\n" + quads + b"} } }\n")
                result = run([], directory, env={**env, "CAPTURE": capture})
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(read(os.path.join(capture, "title")).decode(), title)
                colours = len(read(os.path.join(capture, "colours")).split())
                groups = []  # each drawn, its faces, each face as its corners
                for line in read(os.path.join(capture, "drawn")).decode().split("\n")[:-1]:
                    if line.startswith("group "):
                        self.assertEqual(line, f"group {len(groups)}")
                        groups.append([""])
                    elif not groups:
                        self.fail(f"drawn before any group: {line}")
                    elif not line:
                        groups[-1].append("")
                    else:
                        groups[-1][-1] += line + "\n"
                drawn = []
                for g, group in enumerate(groups):
                    if group[-1] == "":
                        group.pop()  # what follows the last face's blank line
                    self.assertTrue(group, f"group {g} is drawn but holds no face")
                    self.assertLess(g, colours, f"group {g} has no colour")
                    drawn += group
                every = ["".join(f"{j} 0 0\n" for j in range(4 * i, 4 * i + 4))
                         for i in range(faces)]
                self.assertEqual(sorted(drawn), sorted(every))


class AnyName(PreviewCase):
    def test_is_only_a_path(self):
        # Every argument is a path, whatever bytes it holds: none may reach gnuplot as code or as
        # an operand it interprets, nor may the scratch directory's path. Each name gives its PNG
        # under the expected name, and nothing else appears. A name cannot hold a slash, so the
        # commands slipped into the names touch the file that $INJECTED names.
        rows = [
            ("gnuplot commands between newlines", b'q\nsystem "touch $INJECTED"\nx.an8',
             b'q\nsystem "touch $INJECTED"\nx.png'),
            ("quotes of both kinds", b"x'; system('touch $INJECTED'); y\" ^_@{}.an8",
             b"x'; system('touch $INJECTED'); y\" ^_@{}.png"),
            ("a tab", b"tab\there.an8", b"tab\there.png"),
            ("an assignment", b"a=b.an8", b"a=b.png"),
            ("an option", b"-v.an8", b"-v.png"),
            ("a long option", b"--help", b"--help.png"),
            ("a dash", b"-", b"-.png"),
            ("an option without an extension", b"-n", b"-n.png"),
            ("backslashes", b"back\\slash\\n.an8", b"back\\slash\\n.png"),
            ("format directives", b"%s%n%d.an8", b"%s%n%d.png"),
            ("a command substitution", b"$(touch $INJECTED).an8", b"$(touch $INJECTED).png"),
            ("backquotes", b"`touch $INJECTED`.an8", b"`touch $INJECTED`.png"),
            ("UTF-8", "fa\u00e7ade \u2014 \u65e5.an8".encode(),
             "fa\u00e7ade \u2014 \u65e5.png".encode()),
            ("bytes that are not UTF-8", b"\xff\xfe\x01\x7f.an8", b"\xff\xfe\x01\x7f.png"),
        ]
        quadspray(self, 3, self.dir)
        scene = read(self.path("mess.an8"))
        injected = self.path("injected")
        # The scratch directory comes from TMPDIR, which is no more trusted than a name.
        tmpdir = self.path("tmp'\"$(touch $INJECTED)\nx\\")
        os.mkdir(tmpdir)
        for name, scene_name, png in rows:
            with self.subTest(name):
                directory = temp_dir(self)
                write(os.path.join(os.fsencode(directory), scene_name), scene)
                result = run([scene_name], directory, env={"TMPDIR": tmpdir, "INJECTED": injected})
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, png + b"\n")
                self.assertTrue(is_png(read(os.path.join(os.fsencode(directory), png))))
                self.assertEqual(set(os.listdir(os.fsencode(directory))), {scene_name, png})
                self.assertEqual(entries(tmpdir), set(), "the scratch directory was left")
                self.assertFalse(os.path.exists(injected), "a name ran a command")


class Placement(PreviewCase):
    def test_unwritable_png_is_one_line_with_the_path_and_the_reason(self):
        quadspray(self, 2, self.dir)
        for name, png, reason in [("a missing directory", "/nonexistent/dir/out.png",
                                   b"No such file or directory"),
                                  ("a directory", self.dir, b"Is a directory")]:
            with self.subTest(name):
                result = run(["mess.an8", png], self.dir)
                self.assertFailed(result, b"preview: cannot write " + os.fsencode(png) + b": " +
                                  reason + b"\n")

    def test_png_is_written_where_its_path_leads(self):
        # Through a link to the file the link names, trailing newline and all, and through a
        # chain of links, each left a link; a PNG that is replaced keeps its mode.
        quadspray(self, 2, self.dir)
        os.symlink("target\n", self.path("link.png"))
        result = run(["mess.an8", "link.png"], self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(is_png(read(self.path("target\n"))))
        self.assertFalse(os.path.exists(self.path("target")))
        os.unlink(self.path("target\n"))
        os.symlink("link.png", self.path("chain.png"))
        result = run(["mess.an8", "chain.png"], self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(is_png(read(self.path("target\n"))))
        self.assertTrue(os.path.islink(self.path("link.png")))

        write(self.path("kept.png"), b"old", 0o640)
        result = run(["mess.an8", "kept.png"], self.dir)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(is_png(read(self.path("kept.png"))))
        self.assertEqual(os.stat(self.path("kept.png")).st_mode & 0o7777, 0o640)

    def test_png_through_links_is_written_where_they_lead(self):
        # A relative link's target is taken from the link's own directory, not the current one,
        # at every step of a chain; the PNG that is replaced keeps its mode.
        rows = [
            ("a relative link in a directory", [("sub/link.png", "pic.png")], "sub/pic.png", None),
            ("a relative link to an old PNG", [("sub/link.png", "pic.png")], "sub/pic.png", 0o640),
            ("a chain across directories",
             [("sub/link.png", "../other/hop.png"), ("other/hop.png", "pic.png")],
             "other/pic.png", None),
            ("a chain across directories to an old PNG",
             [("sub/link.png", "../other/hop.png"), ("other/hop.png", "pic.png")],
             "other/pic.png", 0o604),
            ("an absolute link", [("sub/link.png", "{dir}/other/pic.png")], "other/pic.png", None),
        ]
        for name, links, written, old_mode in rows:
            with self.subTest(name):
                directory = temp_dir(self)
                write(os.path.join(directory, "mess.an8"), EMPTY_SCENE)
                for sub in ("sub", "other"):
                    os.mkdir(os.path.join(directory, sub))
                for path, target in links:
                    os.symlink(target.replace("{dir}", directory), os.path.join(directory, path))
                if old_mode is not None:
                    write(os.path.join(directory, written), b"old", old_mode)
                around = entries(directory)
                result = run(["mess.an8", "sub/link.png"], directory)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, b"sub/link.png\n")
                self.assertTrue(is_png(read(os.path.join(directory, written))))
                self.assertEqual(os.stat(os.path.join(directory, written)).st_mode & 0o7777,
                                 0o644 if old_mode is None else old_mode)
                for path, _ in links:
                    self.assertTrue(os.path.islink(os.path.join(directory, path)),
                                    f"{path} is no longer a link")
                self.assertEqual(entries(directory), around,
                                 "a file was written in the current directory")
                self.assertEqual(len(entries(os.path.join(directory, "sub"))) +
                                 len(entries(os.path.join(directory, "other"))), len(links) + 1)

    def test_png_mode_is_the_umasks_or_the_old_ones(self):
        # A new PNG gets 0666 less the umask, as any new file does; one that is replaced keeps
        # its mode, whatever the umask.
        rows = [("new under umask 022", 0o022, None, 0o644),
                ("new under umask 077", 0o077, None, 0o600),
                ("new under umask 002", 0o002, None, 0o664),
                ("0640 kept under umask 077", 0o077, 0o640, 0o640),
                ("0666 kept under umask 022", 0o022, 0o666, 0o666),
                ("0600 kept under umask 000", 0o000, 0o600, 0o600)]
        write(self.path("mess.an8"), EMPTY_SCENE)
        png = self.path("mess.png")
        for name, umask, old_mode, mode in rows:
            with self.subTest(name):
                if os.path.exists(png):
                    os.unlink(png)
                if old_mode is not None:
                    write(png, b"old", old_mode)
                result = run([], self.dir, umask=umask)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertTrue(is_png(read(png)))
                self.assertEqual(os.stat(png).st_mode & 0o7777, mode)

    def test_png_may_be_standard_output_or_a_fifo(self):
        # Both are written into, never replaced, and get what a regular file would; standard
        # output gets the picture alone, without the path after it.
        quadspray(self, 5, self.dir)
        self.assertEqual(run(["mess.an8", "file.png"], self.dir).returncode, 0)
        picture = read(self.path("file.png"))

        to_stdout = run(["mess.an8", "/dev/stdout"], self.dir)
        self.assertEqual((to_stdout.returncode, to_stdout.stderr), (0, b""))
        self.assertTrue(to_stdout.stdout == picture, "standard output is not the picture")

        fifo = self.path("fifo.png")
        os.mkfifo(fifo)
        through = []
        reader = threading.Thread(target=lambda: through.append(read(fifo)))
        reader.start()
        try:
            to_fifo = run(["mess.an8", "fifo.png"], self.dir)
        finally:
            # A reader still waiting (the preview never opened the FIFO) gets its end of file.
            while reader.is_alive():
                try:
                    os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
                except OSError:
                    pass
                reader.join(0.1)
        self.assertEqual((to_fifo.returncode, to_fifo.stderr), (0, b""))
        self.assertEqual(to_fifo.stdout, b"fifo.png\n")
        self.assertTrue(through == [picture], "the FIFO did not get the picture")
        self.assertEqual(entries(self.dir), {"mess.an8", "file.png", "fifo.png"})

    def test_png_that_is_the_scene_is_refused(self):
        # However it is spelt, before the scene is lost.
        quadspray(self, 2, self.dir)
        scene = read(self.path("mess.an8"))
        os.symlink("mess.an8", self.path("link.png"))
        os.symlink("link.png", self.path("link-to-link.png"))
        os.link(self.path("mess.an8"), self.path("hard.png"))
        before = entries(self.dir)
        for name, png in [("the same name", "mess.an8"), ("with a dot directory", "./mess.an8"),
                          ("absolute", self.path("mess.an8")), ("a link", "link.png"),
                          ("a link to a link", "link-to-link.png"), ("a hard link", "hard.png")]:
            with self.subTest(name):
                result = run(["mess.an8", png], self.dir)
                self.assertFailed(result, b"preview: cannot write " + os.fsencode(png) +
                                  b": it is the scene\n")
                self.assertTrue(read(self.path("mess.an8")) == scene, "the scene was changed")
                self.assertEqual(entries(self.dir), before)

    def test_closed_standard_output_fails(self):
        # With its path unprintable, the PNG is written all the same and the run fails, even
        # when no standard stream is left for the files the preview opens.
        for name, closed in [("standard output", (1,)), ("standard input and output", (0, 1))]:
            with self.subTest(name):
                directory = temp_dir(self)
                write(os.path.join(directory, "mess.an8"), EMPTY_SCENE)
                result = run([], directory, closed=closed)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 b"preview: cannot print the PNG's path: Bad file descriptor\n")
                self.assertTrue(is_png(read(os.path.join(directory, "mess.png"))))
                self.assertEqual(entries(directory), {"mess.an8", "mess.png"})


# A failed gnuplot is one line: the first error it marks as its own ("plot.gp" line N:, which
# is taken off), or else, killed, the signal; or else, exited, its first line that is neither
# blank nor a warning; or else its status. Warnings, its own or its libraries', are never the
# reason.
GNUPLOT_FAILURES = [
    ("exited after blank lines",
     "printf '\\n  \\n\\tgnuplot: no cairo here\\nmore\\n' >&2\nexit 1\n",
     b"gnuplot: no cairo here"),
    ("exited after a warning of its own",
     "echo 'Warning: empty y range [1:1], adjusting to [0.99:1.01]' >&2\n"
     "printf '\\n  splot for [g = 0:7]\\n        ^\\n' >&2\n"
     "echo '\"plot.gp\" line 21: all points y value undefined!' >&2\nexit 1\n",
     b"all points y value undefined!"),
    ("exited after a marked warning",
     "echo '\"plot.gp\" line 9: warning: iconv failed' >&2\n"
     "echo 'gnuplot: no cairo here' >&2\nexit 1\n",
     b"gnuplot: no cairo here"),
    ("exited after its libraries warnings",
     "echo 'Fontconfig warning: \"/etc/fonts/fonts.conf\", line 5: unknown element' >&2\n"
     "echo '(gnuplot:4242): Pango-WARNING **: 01:02:03.456: no fonts' >&2\n"
     "echo '\"plot.gp\" line 3: cannot open file; output not changed' >&2\nexit 1\n",
     b"cannot open file; output not changed"),
    ("exited after a long warning",
     "printf '\"plot.gp\" line 9: warning: %09000d\\n' 0 >&2\n"
     "echo 'gnuplot: no cairo here' >&2\nexit 1\n",
     b"gnuplot: no cairo here"),
    ("exited with warnings alone",
     "echo '\"plot.gp\" line 9: warning: iconv failed' >&2\n"
     "echo 'Warning: empty z range' >&2\nexit 3\n",
     b"exit status 3"),
    ("exited with its mark without the file",
     "echo \"line 0: Cannot load input from 'plot.gp'\" >&2\nexit 1\n",
     b"Cannot load input from 'plot.gp'"),
    ("exited saying nothing", "exit 2\n", b"exit status 2"),
    ("killed saying nothing", "kill -KILL $$\n", b"killed by SIGKILL (Killed)"),
    ("killed by a signal without a name", "kill -40 $$\n",
     b"killed by signal 40 (Real-time signal 6)"),
    ("killed after its error",
     "echo '\"plot.gp\" line 21: out of memory for polygons' >&2\nkill -KILL $$\n",
     b"out of memory for polygons"),
    # fontconfig's own words when it cannot write its cache, as under a file size limit.
    ("killed after a library spoke",
     "echo 'write cache: No such file or directory' >&2\nkill -XFSZ $$\n",
     b"killed by SIGXFSZ (File size limit exceeded)"),
    ("killed after a marked warning",
     "echo '\"plot.gp\" line 9: warning: iconv failed' >&2\nkill -KILL $$\n",
     b"killed by SIGKILL (Killed)"),
]


class GnuplotFailure(PreviewCase):
    needs_gnuplot = False

    def test_is_one_line_with_its_reason(self):
        quadspray(self, 2, self.dir)
        for name, script, reason in GNUPLOT_FAILURES:
            with self.subTest(name):
                result = run(["mess.an8", "x.png"], self.dir, env=stand_in(self, script))
                self.assertFailed(result, b"preview: gnuplot failed: " + reason + b"\n")
                self.assertFalse(os.path.exists(self.path("x.png")))


class GnuplotsOwnWords(PreviewCase):
    """The real gnuplot: its error is the reason, and on a good run it says nothing, so that when
    it fails, its first words are the reason."""

    def around_gnuplot(self, first_lines):
        """A gnuplot that runs the real one after the test's own first lines."""
        env = stand_in(self, first_lines + 'exec "$REAL_GNUPLOT" "$@"\n')
        return {**env, "REAL_GNUPLOT": REAL_GNUPLOT}

    def test_past_the_file_size_limit(self):
        quadspray(self, 2, self.dir)
        result = run(["mess.an8", "x.png"], self.dir, file_size=20 << 10)
        self.assertFailed(result, b"preview: gnuplot failed: killed by SIGXFSZ (File size limit "
                          b"exceeded)\n")
        self.assertFalse(os.path.exists(self.path("x.png")))

    def test_its_error_is_the_reason(self):
        quadspray(self, 3, self.dir)
        result = run([], self.dir, env={**self.around_gnuplot("mkdir out.png\n"), "LC_ALL": "C"})
        self.assertFailed(result, b"preview: gnuplot failed: cannot open file; output not "
                          b"changed\n")

    def test_says_nothing_on_a_good_run(self):
        # Whatever the user's locale and the scene's name.
        quadspray(self, 3, self.dir)
        scene = read(self.path("mess.an8"))
        said = self.path("said")
        env = {**self.around_gnuplot('exec 2> "$SAID"\n'), "SAID": said}
        for name in [b"mess.an8", b"\xff\xfe fa\xc3\xa7ade.an8"]:
            for locale in ["C", "POSIX", "C.UTF-8", "xx_XX.UTF-8"]:
                with self.subTest(name=name, locale=locale):
                    directory = temp_dir(self)
                    write(os.path.join(os.fsencode(directory), name), scene)
                    result = run([name], directory, env={**env, "LC_ALL": locale})
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(read(said), b"")


class Environment(PreviewCase):
    def test_cannot_change_what_it_runs(self):
        # Not Python's start-up variables, which `python3 -I` ignores, nor a user's own Python
        # modules, nor gnuplot's start-up file, which `gnuplot -d` does not read; nor a scratch
        # directory whose name looks like an option or is relative. Whatever they would run
        # touches {dir}/injected.
        rows = [
            ("PYTHONPATH with modules of the names it imports", {"PYTHONPATH": "{dir}/modules"}),
            ("PYTHONHOME", {"PYTHONHOME": "{dir}/modules"}),
            ("PYTHONSTARTUP and PYTHONINSPECT",
             {"PYTHONSTARTUP": "{dir}/modules/startup.py", "PYTHONINSPECT": "1"}),
            ("PYTHONUSERBASE with a usercustomize", {"PYTHONUSERBASE": "{dir}/user"}),
            ("PYTHONVERBOSE", {"PYTHONVERBOSE": "1"}),
            ("HOME with a .gnuplot", {"HOME": "{dir}/home"}),
            ("TMPDIR like an option", {"TMPDIR": "-x"}),
            ("TMPDIR relative", {"TMPDIR": "sub"}),
            ("TMPDIR empty, as if unset", {"TMPDIR": ""}),
        ]
        # Where the scratch directory was made: where gnuplot, run in it, finds itself.
        scratch_in = {"TMPDIR like an option": self.path("-x"), "TMPDIR relative": self.path("sub"),
                      "TMPDIR empty, as if unset": "/tmp"}
        seen = self.path("seen")
        gnuplot = stand_in(self, 'pwd > "$SEEN"\nexec "$REAL_GNUPLOT" "$@"\n')
        quadspray(self, 3, self.dir)
        injected = self.path("injected")
        for sub in ("home", "-x", "sub", "modules"):
            os.mkdir(self.path(sub))
        write(self.path("home", ".gnuplot"), b'system("touch \\"$INJECTED\\"")\n')
        # Modules under the names of those the preview imports, and those Python looks for
        # itself.
        touch = f"open({injected!r}, 'w').close()\n".encode()
        with open(PREVIEW, "rb") as f:
            tree = ast.parse(f.read())
        imported = {alias.name.split(".")[0] for node in ast.walk(tree)
                    if isinstance(node, ast.Import) for alias in node.names}
        imported |= {node.module.split(".")[0] for node in ast.walk(tree)
                     if isinstance(node, ast.ImportFrom) and node.module}
        for name in imported | {"sitecustomize", "usercustomize", "startup"}:
            write(self.path("modules", name + ".py"), touch)
        for minor in range(5, 30):
            site = self.path("user", "lib", f"python3.{minor}", "site-packages")
            os.makedirs(site)
            write(os.path.join(site, "usercustomize.py"), touch)
        for name, extra in rows:
            with self.subTest(name):
                if os.path.exists(self.path("mess.png")):
                    os.unlink(self.path("mess.png"))
                env = {k: v.replace("{dir}", self.dir) for k, v in extra.items()}
                result = run([], self.dir, env={**gnuplot, "REAL_GNUPLOT": REAL_GNUPLOT,
                                                "SEEN": seen, "INJECTED": injected, **env})
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, b"mess.png\n")
                self.assertTrue(is_png(read(self.path("mess.png"))))
                self.assertFalse(os.path.exists(injected), "the environment ran a command")
                self.assertEqual(entries(self.path("-x")) | entries(self.path("sub")), set())
                if name in scratch_in:
                    self.assertEqual(os.path.dirname(read(seen).decode().rstrip("\n")),
                                     os.path.realpath(scratch_in[name]))


class Memory(PreviewCase):
    """However long a line, the preview holds no more than a few pieces of it, and a face of any
    size is passed on corner by corner. Each run may have only so much data (heap and private
    mappings, not the interpreter's files), gnuplot's stand-in included."""

    needs_gnuplot = False

    def test_a_long_line_is_refused_in_little_memory(self):
        # A word or a string too long is refused as soon as it is, and a quote left open is
        # followed to its line's end without keeping what is read: 32 MB of it, in a run that
        # may have 24 MB.
        rows = [("a word", GOOD_START + b"points { ( 1 2 ", b"7", b" ) } faces { } } }\n",
                 WORD_TOO_LONG),
                ("a quoted string", b'header { "', b"s", b'" }\n', STRING_TOO_LONG),
                ("blanks after a quote left open", b'header { "', b" ", b"\n}\n",
                 LEFT_OPEN_TOO_LONG)]
        env = stand_in(self, DRAWS_A_TINY_PNG)
        for name, start, fill, end, refusal in rows:
            with self.subTest(name):
                write(self.path("long.an8"), start + fill * (32 << 20) + end)
                result = run(["long.an8"], self.dir, env=env, data_kib=24 << 10)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr[:2000], b"preview: long.an8 is not a quadspray "
                                 b"scene: " + refusal + b"\n")

    def test_a_face_of_a_million_corners_is_passed_on_corner_by_corner(self):
        # A 4 MB line, drawn in as little memory as a small scene: holding it whole takes some
        # 100 MB.
        corners = 1000 * 1000
        scene = (GOOD_START + b"points { ( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) }\nfaces {\n" +
                 b"%d 0 0 -1 ( " % corners + b"(0) (1) (2) " * (corners // 3) + b"(0) )\n} } }\n")
        write(self.path("huge.an8"), scene)
        env = stand_in(self, 'cat quads.0 > "$CAPTURE"\n' + DRAWS_A_TINY_PNG)
        result = run(["huge.an8"], self.dir, env={**env, "CAPTURE": self.path("corners")},
                     data_kib=48 << 10)
        self.assertEqual((result.returncode, result.stderr[:2000]), (0, b""))
        lines = read(self.path("corners")).split(b"\n")
        self.assertEqual(len(lines), corners + 2)
        self.assertEqual(lines[0], b"1 2 3")
        self.assertEqual(lines[corners - 1], b"1 2 3")  # the millionth is the first point again
        self.assertEqual(lines[corners - 2], b"7 8 9")
        self.assertEqual(lines[corners:], [b"", b""])

    def test_out_of_memory_is_one_line(self):
        # Not Python's report.
        scene = GOOD_START + b"points {\n" + b"".join(b"( 1 2 %d )\n" % i for i in range(400000))
        write(self.path("many.an8"), scene + b"}\nfaces { } } }\n")
        result = run(["many.an8"], self.dir, env=stand_in(self, DRAWS_A_TINY_PNG),
                     data_kib=24 << 10)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr[:2000], b"preview: out of memory\n")
        self.assertFalse(os.path.exists(self.path("many.png")))


def end(pidfd):
    """Kills the process, if it is still there."""
    try:
        signal.pidfd_send_signal(pidfd, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Stopped(PreviewCase):
    """Stopped by a signal, the preview stops gnuplot, removes what it made and dies of that
    signal; a hangup that was ignored when it started, as under nohup, stays ignored."""

    needs_gnuplot = False

    def start(self, command, directory, env, said, ignored=(), blocked=()):
        """The preview started in directory as a shell starts it, but for the signals `ignored`
        and those `blocked`; what it says goes to the file said. Killed and reaped when the test
        ends, whatever fails."""
        preview = subprocess.Popen(command, cwd=directory, env=env, stdin=subprocess.DEVNULL,
                                   stdout=said, stderr=said,
                                   preexec_fn=lambda: (limits(blocked=blocked),
                                                       default_signals(ignored)))
        self.addCleanup(preview.wait)
        self.addCleanup(preview.kill)
        return preview

    def ended(self, preview, why="the preview did not end"):
        """Its status, once it has ended."""
        try:
            return preview.wait(60)
        except subprocess.TimeoutExpired:
            self.fail(why)

    def test_stops_gnuplot_and_leaves_nothing(self):
        rows = [("SIGTERM", signal.SIGTERM, False), ("SIGHUP", signal.SIGHUP, False),
                ("SIGINT", signal.SIGINT, False),
                ("SIGHUP ignored as under nohup", signal.SIGHUP, True)]
        for name, signum, ignored in rows:
            with self.subTest(name):
                self.stop(signum, ignored)

    def stop(self, signum, ignored):
        directory, tmpdir, output = temp_dir(self), temp_dir(self), temp_dir(self)
        quadspray(self, 2, directory)
        started = os.path.join(output, "started")
        os.mkfifo(started, 0o600)
        # Read and written both, so that it never blocks the stand-in below, nor ends.
        started_fd = os.open(started, os.O_RDWR | os.O_CLOEXEC)
        self.addCleanup(os.close, started_fd)
        env = os.environ.copy()
        env.update(stand_in(self, 'echo $$ > "$STARTED"\nexec sleep 600\n'),
                   STARTED=started, TMPDIR=tmpdir)
        with open(os.path.join(output, "said"), "w+b") as said:
            preview = self.start([PREVIEW], directory, env, said,
                                 ignored={signal.SIGHUP} if ignored else ())
            ready, _, _ = select.select([started_fd], [], [], 60)
            self.assertTrue(ready, "gnuplot did not start")
            # Held by a pidfd while it is surely running, so that no signal below can reach
            # another process that has taken its pid since.
            gnuplot = os.pidfd_open(int(os.read(started_fd, 32)))
            self.addCleanup(os.close, gnuplot)
            # Whatever happens below, a failed assertion included, the stand-in does not
            # outlive the test.
            self.addCleanup(end, gnuplot)
            preview.send_signal(signum)
            if ignored:
                signal.pidfd_send_signal(gnuplot, signal.SIGKILL)
            status = self.ended(preview,
                                "the preview did not end: it waits for the gnuplot it should stop")
            said.seek(0)
            if ignored:
                self.assertEqual((status, said.read()),
                                 (1, b"preview: gnuplot failed: killed by SIGKILL (Killed)\n"))
            else:
                self.assertEqual((status, said.read()), (-signum, b""))
        try:
            signal.pidfd_send_signal(gnuplot, 0)
        except ProcessLookupError:
            pass
        else:
            end(gnuplot)  # left running: not to outlive this row
            self.fail("gnuplot was left running")
        self.assertEqual(entries(tmpdir), set())
        self.assertEqual(entries(directory), {"mess.an8"})

    def test_stopped_while_it_starts(self):
        # Before main() takes the stopping signals, while Python loads the preview, a stopping
        # signal ends it silently too: SIGINT, whose handler in Python would print a traceback,
        # as SIGTERM and SIGHUP. One ignored, as in a shell's background job, stays ignored. The
        # start waits at a known point: a copy of the preview reads its shared/shown.py from a
        # FIFO.
        rows = [("SIGINT", signal.SIGINT, False), ("SIGTERM", signal.SIGTERM, False),
                ("SIGHUP", signal.SIGHUP, False),
                ("SIGINT ignored, as in a background job", signal.SIGINT, True)]
        copy = preview_copy(self, leave_out={"shown.py"})
        source = read(os.path.join(TOP, "shared", "shown.py"))
        loaded = os.path.join(copy, "shared", "shown.py")
        os.mkfifo(loaded, 0o600)
        env = stand_in(self, DRAWS_A_TINY_PNG)
        for name, signum, ignored in rows:
            with self.subTest(name):
                directory, tmpdir = temp_dir(self), temp_dir(self)
                write(os.path.join(directory, "mess.an8"), EMPTY_SCENE)
                with open(os.path.join(tmpdir, "said"), "w+b") as said:
                    preview = self.start([os.path.join(copy, "tools", "preview")], directory,
                                         {**os.environ, **env, "TMPDIR": tmpdir}, said,
                                         ignored={signum} if ignored else ())
                    # Opened once the preview has it open to read it.
                    deadline = time.monotonic() + 60
                    while True:
                        try:
                            fifo = os.open(loaded, os.O_WRONLY | os.O_NONBLOCK | os.O_CLOEXEC)
                            break
                        except OSError as e:
                            if e.errno != errno.ENXIO:
                                raise
                        self.assertIsNone(preview.poll(), "the preview ended before it read")
                        self.assertLess(time.monotonic(), deadline, "the preview never read")
                        time.sleep(0.01)
                    preview.send_signal(signum)
                    try:
                        os.set_blocking(fifo, True)
                        os.write(fifo, source)
                    except BrokenPipeError:
                        pass  # it ended before it read on
                    finally:
                        os.close(fifo)
                    status = self.ended(preview)
                    said.seek(0)
                    if ignored:
                        self.assertEqual((status, said.read()), (0, b"mess.png\n"))
                        os.unlink(os.path.join(directory, "mess.png"))
                    else:
                        self.assertEqual((status, said.read()), (-signum, b""))
                self.assertEqual(entries(tmpdir), {"said"})
                self.assertEqual(entries(directory), {"mess.an8"})

    def test_gnuplot_starts_with_the_signal_mask_it_had(self):
        # Whatever the preview holds while it waits for gnuplot, gnuplot gets the mask the
        # preview started with, as from the shell that started it. (bash leaves the mask as it
        # finds it, where dash clears it.)
        rows = [("none held", set()),
                ("SIGUSR1 and SIGTERM held", {signal.SIGUSR1, signal.SIGTERM})]
        env = stand_in(self, 'grep SigBlk /proc/self/status > "$CAPTURE"\n' + DRAWS_A_TINY_PNG,
                       shell="/bin/bash")
        write(self.path("mess.an8"), EMPTY_SCENE)
        for name, blocked in rows:
            with self.subTest(name):
                capture = os.path.join(temp_dir(self), "mask")
                result = run([], self.dir, env={**env, "CAPTURE": capture}, blocked=blocked)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                mask = int(read(capture).split()[1], 16)
                self.assertEqual({s for s in signal.Signals if mask >> (s - 1) & 1}, blocked)

    def test_a_signal_held_to_the_end_ends_it_there(self):
        # A stopping signal that comes while the preview removes what it made, with the stopping
        # signals held, ends it once it has; one ignored, as under nohup, stays ignored, though a
        # held signal is kept pending even then. One that its parent held from the start, sent at
        # once, takes the same way when the scene is refused, before gnuplot is waited for.
        refused = b"preview: mess.an8 is not a quadspray scene: no header block\n"
        rows = [("SIGTERM", signal.SIGTERM, False, -signal.SIGTERM),
                ("SIGINT", signal.SIGINT, False, -signal.SIGINT),
                ("SIGHUP ignored, as under nohup", signal.SIGHUP, True, 1)]
        write(self.path("mess.an8"), b"hello\n")
        for name, signum, ignored, status in rows:
            with self.subTest(name):
                tmpdir = temp_dir(self)
                with open(os.path.join(tmpdir, "said"), "w+b") as said:
                    preview = self.start([PREVIEW], self.dir, {**os.environ, "TMPDIR": tmpdir},
                                         said, ignored={signum} if ignored else (),
                                         blocked={signum})
                    preview.send_signal(signum)
                    self.assertEqual(self.ended(preview), status)
                    said.seek(0)
                    self.assertEqual(said.read(), refused)
                self.assertEqual(entries(tmpdir), {"said"})
                self.assertEqual(entries(self.dir), {"mess.an8"})


class FullDisk(PreviewCase):
    """A full disk, where the PNG goes, where gnuplot draws or where the scene's quads are put
    for gnuplot, is said so, leaves an old PNG whole and no part of a new one. The disk is a
    small tmpfs that {small} names; {dir} is the test's directory."""

    def setUp(self):
        super().setUp()
        why = why_no_small_disk()
        if why:
            self.skipTest(why)

    def run_on_small_disk(self, size, filler, faces, png, tmpdir, old_png=None):
        """Runs the preview on a scene of `faces` faces with a small disk of `size` bytes holding
        `filler` bytes; returns the run, what the disk held before it and after it."""
        staging, after = temp_dir(self), temp_dir(self)
        small = self.path("small")
        os.mkdir(small)
        write(os.path.join(staging, "filler"), b"f" * filler)
        places = {"{small}": small, "{dir}": self.dir}
        png, tmpdir = (p.replace("{small}", small).replace("{dir}", self.dir)
                       for p in (png, tmpdir))
        if old_png is not None:
            write(png.replace(small, staging), old_png)
        quadspray(self, faces, self.dir)
        result = run(["mess.an8", png], self.dir, env={"TMPDIR": tmpdir},
                     command=small_disk_command(small, size, staging, after) + (PREVIEW,))
        self.assertNotEqual(result.returncode, 125, result.stderr)
        return result, places, staging, after, png.replace(small, after)

    def test_with_an_old_png_leaves_it_whole(self):
        # Leaves far less room than the new picture takes.
        old_png = b"\x89PNG\r\n\x1a\n" + b"o" * (100 << 10)
        for name, png, tmpdir, err in [
                ("where the PNG goes", "{small}/old.png", "{dir}",
                 "preview: cannot write {small}/old.png: No space left on device\n"),
                ("where gnuplot draws", "{dir}/old.png", "{small}",
                 "preview: gnuplot wrote an incomplete picture into {small} (is it full?)\n")]:
            with self.subTest(name):
                self.dir = temp_dir(self)
                result, places, staging, after, png_after = self.run_on_small_disk(
                    256 << 10, 140 << 10, 40, png, tmpdir, old_png)
                for place, path in places.items():
                    err = err.replace(place, path)
                self.assertFailed(result, err.encode())
                self.assertTrue(read(png_after) == old_png, "the old PNG was changed")
                self.assertEqual(entries(after), entries(staging))

    def test_without_an_old_png_gives_its_reason_and_leaves_nothing(self):
        for name, faces, png, tmpdir, err in [
                ("where the PNG goes", 40, "{small}/new.png", "{dir}",
                 "preview: cannot write {small}/new.png: No space left on device\n"),
                ("where the quads go", 5000, "{dir}/new.png", "{small}",
                 "preview: cannot write the scratch files into {small}: No space left on "
                 "device\n")]:
            with self.subTest(name):
                self.dir = temp_dir(self)
                result, places, staging, after, _ = self.run_on_small_disk(
                    128 << 10, 64 << 10, faces, png, tmpdir)
                for place, path in places.items():
                    err = err.replace(place, path)
                self.assertFailed(result, err.encode())
                self.assertEqual(entries(after), entries(staging))
                self.assertEqual(entries(self.dir), {"small", "mess.an8"})


class Permissions(PreviewCase):
    """What file permissions refuse, which only a user whom they bind can show: the tests run as
    the user who builds."""

    needs_gnuplot = False

    def setUp(self):
        super().setUp()
        why = why_permissions_do_not_bind("showing what file permissions refuse")
        if why:
            self.skipTest(why)
        self.bin_env = stand_in(self, DRAWS_A_TINY_PNG)
        self.bin = self.bin_env["PATH"].split(":")[0]
        write(self.path("mess.an8"), EMPTY_SCENE, 0o644)

    def run_preview(self):
        return run([], self.dir, env={**self.bin_env, "TMPDIR": self.bin})

    def test_unreadable_scene_gives_the_reason(self):
        os.chmod(self.path("mess.an8"), 0)
        result = self.run_preview()
        self.assertEqual((result.returncode, result.stderr),
                         (1, b"preview: cannot read mess.an8: Permission denied\n"))
        self.assertEqual(entries(self.dir), {"mess.an8"})

    def test_png_is_written_only_where_it_may_be(self):
        # A PNG it may not write is refused and kept, though its directory would let it be
        # replaced; one it may write but not read is replaced; a directory it may not write gets
        # nothing.
        denied = b"preview: cannot write mess.png: Permission denied\n"
        png = self.path("mess.png")
        for name, old_mode, dir_mode, err in [("read-only PNG", 0o444, 0o700, denied),
                                              ("write-only PNG", 0o222, 0o700, b""),
                                              ("read-only directory", None, 0o500, denied),
                                              ("writable directory", None, 0o700, b"")]:
            with self.subTest(name):
                if os.path.exists(png):
                    os.unlink(png)
                if old_mode is not None:
                    write(png, b"old", old_mode)
                os.chmod(self.dir, dir_mode)
                try:
                    result = self.run_preview()
                finally:
                    os.chmod(self.dir, 0o700)
                self.assertEqual((result.returncode, result.stderr), (1 if err else 0, err))
                if err and old_mode is None:
                    self.assertFalse(os.path.exists(png))
                else:
                    self.assertEqual(os.stat(png).st_mode & 0o7777,
                                     0o644 if old_mode is None else old_mode)
                    os.chmod(png, 0o644)
                    self.assertEqual(read(png) == b"old", bool(err))
                self.assertEqual(len(entries(self.dir)), 2 if os.path.exists(png) else 1)


if __name__ == "__main__":
    unittest.main()
