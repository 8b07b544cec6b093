#!/usr/bin/env python3
"""Tests of scripts/conformance.py: its score on made signals, how it reads the render program's
outcomes, and the ratchet. A stand-in render program plays what each made case file names, so
no real case and no build is needed."""
import io
import contextlib
import os
import sys
import tempfile
import textwrap
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import conformance  # noqa: E402

RATE = conformance.RATE


def tone(hz, seconds, dbfs=-12.0):
    t = np.arange(int(seconds * RATE)) / RATE
    return 10 ** (dbfs / 20) * np.sin(2 * np.pi * hz * t)


def stereo(left, right):
    return np.stack([left, right], axis=1)


class Likeness(unittest.TestCase):
    def test_scores_of_made_pairs(self):
        silence = np.zeros(RATE)
        cases = [
            # name, left, right, lowest score, highest score
            ("the same tone", tone(440, 1), tone(440, 1), 0.99, 1.0),
            ("the same tone 20 dB quieter on one side", tone(440, 1), tone(440, 1, -32), 0.99, 1.0),
            ("a fifth apart", tone(440, 1), tone(660, 1), 0.0, 0.2),
            ("a semitone apart: a bin and a bit at 440 Hz", tone(440, 1), tone(466.16, 1), 0.0, 0.7),
            ("the note missing on the left for the second half",
             np.concatenate([tone(440, 1), silence]), tone(440, 2), 0.45, 0.55),
            ("a note on the right only", np.concatenate([tone(440, 1), silence]),
             np.concatenate([tone(440, 1), tone(440, 1)]), 0.45, 0.55),
        ]
        for name, left, right, low, high in cases:
            with self.subTest(name):
                score = conformance.likeness(stereo(left, right))
                self.assertGreaterEqual(score, low)
                self.assertLessEqual(score, high)

    def test_frames_too_quiet_to_judge_are_left_out(self):
        # A decay that falls under the threshold on one side a frame before the other is no
        # missing note: only a side 30 dB or more below the other counts as one.
        left = np.concatenate([tone(440, 1), tone(440, 1, -54)])
        right = np.concatenate([tone(440, 1), tone(440, 1, -50)])
        self.assertGreater(conformance.likeness(stereo(left, right)), 0.99)

    def test_silence(self):
        quiet_click = np.zeros(2 * RATE)
        quiet_click[RATE:RATE + 20] = 0.01
        self.assertIsNone(conformance.likeness(stereo(np.zeros(RATE), np.zeros(RATE))))
        self.assertTrue(conformance.is_silent(stereo(quiet_click, quiet_click)))
        self.assertFalse(conformance.is_silent(stereo(tone(440, 1, -40), np.zeros(RATE))))


STAND_IN = textwrap.dedent("""\
    #!{python}
    # Plays what the case file says: "alike", "apart", "silent", or refuses or dies.
    import math, os, signal, sys, wave
    song, out = sys.argv[-2], sys.argv[-1]
    what = open(song).read().split()
    if what[0] == "refuse":
        sys.exit(f"tonvek-render: {{song}}: Error loading pattern")
    if what[0] == "crash":
        os.kill(os.getpid(), signal.SIGSEGV)
    seconds = float(what[1])
    def sample(i, side):
        if what[0] == "silent":
            return 0
        hz = 440 if side == 0 or what[0] == "alike" else 660
        return int(8000 * math.sin(2 * math.pi * hz * i / 44100))
    with wave.open(out, "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
        w.writeframes(b"".join(sample(i, s).to_bytes(2, "little", signed=True)
                               for i in range(int(seconds * 44100)) for s in (0, 1)))
    """)


class WithStandIn(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        root = self.work.name
        self.program = os.path.join(root, "tonvek-render")
        with open(self.program, "w") as f:
            f.write(STAND_IN.format(python=sys.executable))
        os.chmod(self.program, 0o755)
        self.cases = os.path.join(root, "cases")
        os.makedirs(os.path.join(self.cases, "xm"))

    def case(self, name, content):
        with open(os.path.join(self.cases, "xm", name), "w") as f:
            f.write(content)
        return os.path.join(self.cases, "xm", name)

    def render(self, name, content):
        return conformance.render_tonvek(self.program, self.case(name, content), self.work.name)


class ReadingTheRender(WithStandIn):
    def test_a_refusal_keeps_the_message_and_a_crash_is_no_refusal(self):
        refused = self.render("r.xm", "refuse")
        self.assertEqual(refused.refused, "Error loading pattern")
        self.assertIsNone(refused.crashed)
        self.assertFalse(refused.passes("alike"))
        crashed = self.render("c.xm", "crash")
        self.assertIsNone(crashed.refused)
        self.assertIn("exit -11", crashed.crashed)
        self.assertFalse(crashed.passes("silent"))

    def test_the_second_after_the_song_is_cut_but_not_from_a_render_at_the_cap(self):
        self.assertEqual(len(self.render("a.xm", "alike 3").audio), 2 * RATE)
        self.assertEqual(len(self.render("b.xm", "alike 60").audio), 60 * RATE)

    def test_a_silent_render_passes_only_a_case_that_stays_silent(self):
        silent = self.render("s.xm", "silent 2")
        self.assertTrue(silent.passes("silent"))
        self.assertFalse(silent.passes("alike"))
        alike = self.render("a.xm", "alike 2")
        self.assertTrue(alike.passes("alike"))
        self.assertFalse(alike.passes("silent"))


class Ratchet(WithStandIn):
    def check(self, listed, kinds):
        lists = self.work.name
        conformance.PASSING = os.path.join(lists, "passing.txt")
        conformance.KINDS = os.path.join(lists, "kinds.txt")
        with open(conformance.PASSING, "w") as f:
            f.write("# a comment\n" + "".join(c + "\n" for c in listed))
        with open(conformance.KINDS, "w") as f:
            f.write("".join(f"{c} {k}\n" for c, k in kinds.items()))
        args = type("Args", (), {"jobs": 2})()
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            code = conformance.check(args, self.cases, self.program)
        return code, printed.getvalue()

    def test_every_listed_case_must_still_pass(self):
        self.case("Good.xm", "alike 2")
        self.case("Quiet.xm", "silent 2")
        self.case("Broken.xm", "apart 2")
        kinds = {"xm/Good.xm": "alike", "xm/Quiet.xm": "silent", "xm/Broken.xm": "alike"}
        code, _ = self.check(["xm/Good.xm", "xm/Quiet.xm"], kinds)
        self.assertEqual(code, 0)
        code, printed = self.check(["xm/Good.xm", "xm/Broken.xm"], kinds)
        self.assertEqual(code, 1)
        self.assertIn("no longer passes: xm/Broken.xm", printed)
        self.assertIn("1 passed, 1 failed", printed)

    def test_a_listed_case_that_is_gone_fails(self):
        self.case("Good.xm", "alike 2")
        code, printed = self.check(["xm/Good.xm", "xm/Gone.xm"], {"xm/Good.xm": "alike"})
        self.assertEqual(code, 1)
        self.assertIn("listed but not in", printed)


if __name__ == "__main__":
    unittest.main()
