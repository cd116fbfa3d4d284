#!/usr/bin/python3 -I
"""The modules in shared/ that tools/, .ci/ and the tests import, tested here on their own: the
one-line display of text from outside, and the holding of the signals that end a run."""

import os
import signal
import sys
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
# The checkout is left as it was: no bytecode cache in shared/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(TOP, "shared"))
import signals  # noqa: E402
from shown import shown  # noqa: E402


class Shown(unittest.TestCase):
    def test_cases(self):
        for text, expected in (
                ("plain name.an8", "plain name.an8"),
                ("fa\u00e7ade \u2014 \u65e5", "fa\u00e7ade \u2014 \u65e5"),
                ("back\\slash", "back\\slash"),
                ("new\nline\r\tend", "new\\nline\\r\\tend"),
                ("\x1b[31mred\x7f", "\\x1b[31mred\\x7f"),
                ("\x85\u2028\u2029\u200b", "\\x85\\u2028\\u2029\\u200b"),
                # A name os.fsdecode could not decode shows its bytes.
                (os.fsdecode(b"\xff\xfe.an8"), "\\xff\\xfe.an8"),
                ("", ""),
                (b"fa\xc3\xa7ade \xe2\x80\x94", b"fa\xc3\xa7ade \xe2\x80\x94"),
                (b"\xff\xfe\x01\x7f.an8", b"\\xff\\xfe\\x01\\x7f.an8"),
                (b"a\nb\xe2\x80\xa8c", b"a\\nb\\u2028c"),
                # A UTF-8 sequence cut short is bytes that are not UTF-8.
                (b"\xe2\x80", b"\\xe2\\x80"),
                (b"", b"")):
            with self.subTest(text=text):
                self.assertEqual(shown(text), expected)

    def test_limit(self):
        for text, limit, expected in (("abcdef", 3, "abc..."),
                                      ("abc", 3, "abc"),
                                      # Counted in what is shown.
                                      ("\n\n", 3, "\\n\\..."),
                                      (b"abcdef", 3, b"abc..."),
                                      ("abcdef", None, "abcdef")):
            with self.subTest(text=text, limit=limit):
                self.assertEqual(shown(text, limit), expected)

    def test_every_character_and_byte_gives_one_printable_line(self):
        for code in range(sys.maxunicode + 1):
            line = shown(chr(code))
            if not line.isprintable():
                self.fail(f"U+{code:04X} is shown as {line!r}")
        for byte in range(256):
            line = shown(bytes([byte]) + b"x")
            with self.subTest(byte=byte):
                self.assertTrue(line.decode().isprintable(), line)


class Held(unittest.TestCase):
    """signals.held(), with a handler that records each ending signal it is given."""

    def setUp(self):
        self.given = []
        for number in signals.ENDINGS:
            self.addCleanup(signal.signal, number, signal.signal(number, self.record))
        self.addCleanup(signal.pthread_sigmask, signal.SIG_SETMASK,
                        signal.pthread_sigmask(signal.SIG_BLOCK, []))

    def record(self, number, _frame):
        self.given.append(number)

    def blocked(self):
        return signal.pthread_sigmask(signal.SIG_BLOCK, []) & signals.ENDINGS

    def test_a_signal_that_comes_in_the_block_is_taken_at_its_end(self):
        self.assertEqual(signals.ENDINGS, {signal.SIGHUP, signal.SIGINT, signal.SIGTERM})
        for number in signals.ENDINGS:
            with self.subTest(signal=number.name):
                self.given.clear()
                with signals.held() as before:
                    os.kill(os.getpid(), number)
                    self.assertEqual(self.given, [])
                    self.assertEqual(signal.sigpending() & signals.ENDINGS, {number})
                    self.assertEqual(self.blocked(), signals.ENDINGS)
                self.assertEqual(self.given, [number])
                self.assertEqual(self.blocked(), set())
                # What a child started in the block is to begin with.
                self.assertEqual(before & signals.ENDINGS, set())

    def test_the_mask_from_before_comes_back_however_the_block_ends(self):
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})
        with self.assertRaises(KeyError):
            with signals.held():
                raise KeyError("ends the block")
        self.assertEqual(self.blocked(), {signal.SIGHUP})
        # An inner block leaves them held for the outer one.
        with signals.held():
            with signals.held() as before:
                pass
            self.assertEqual(before & signals.ENDINGS, signals.ENDINGS)
            self.assertEqual(self.blocked(), signals.ENDINGS)
        self.assertEqual(self.blocked(), {signal.SIGHUP})
        with signals.held({signal.SIGTERM}):
            self.assertEqual(self.blocked(), {signal.SIGHUP, signal.SIGTERM})
        self.assertEqual(self.given, [])


if __name__ == "__main__":
    unittest.main()
