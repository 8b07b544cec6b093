#!/usr/bin/env python3
"""Plays OpenMPT's playback test cases with tonvek-render and scores how alike the two channels are.

Most cases play the player's own output on the left channel and a recording of the original
tracker on the right, so a player that plays a case as the tracker did makes two alike channels.
Where openmpt123 is installed its render of each case is scored the same way, which tells the
cases of that kind from those whose channels differ by design; tests/conformance/kinds.txt keeps
what it found, so the ratchet (--check) needs only our own programs and the cases.

Score: the song's first 60 seconds in 2048-sample frames. A frame counts where either channel
sounds (louder than the render's loudest frame less 40 dB, and than -70 dBFS): where both do, it
scores the cosine similarity of their magnitude spectra; where one is 30 dB or more below the
other, a note is missing on that side and it scores 0; the rest are too quiet to judge. The case
scores the mean, and passes at 0.9. A case whose openmpt123 render is silent throughout (no frame
above -45 dBFS; a click is far quieter over a frame) plays two channels that cancel when played
right: it passes when our render is silent too.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100
FRAME = 2048
MAX_SECONDS = 60
PASS_AT = 0.9
SOUNDING_BELOW_PEAK_DB = 40
SOUNDING_FLOOR_DBFS = -70
MISSING_GAP_DB = 30
SILENT_BELOW_DBFS = -45
FORMATS = ("mod", "xm", "s3m", "it")

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LISTS = os.path.join(REPO, "tests", "conformance")
KINDS = os.path.join(LISTS, "kinds.txt")
PASSING = os.path.join(LISTS, "passing.txt")
BY_DESCRIPTION = os.path.join(LISTS, "by-description.txt")


def read_wav(path):
    """The render as float frames (n, 2) in -1..1; only 16-bit stereo is expected."""
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 2 or w.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16-bit stereo")
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype="<i2").reshape(-1, 2).astype(np.float64) / 32768.0


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(samples * 32768.0, -32768, 32767).astype("<i2").tobytes())


def db(x):
    return 20.0 * np.log10(np.maximum(x, 1e-12))


def frame_levels(audio):
    """Per 2048-sample frame: the RMS level of each channel in dBFS, and the frames themselves."""
    count = len(audio) // FRAME
    frames = audio[:count * FRAME].reshape(count, FRAME, 2)
    return db(np.sqrt((frames ** 2).mean(axis=1))), frames


def is_silent(audio):
    levels, _ = frame_levels(audio)
    return len(levels) == 0 or levels.max() < SILENT_BELOW_DBFS


def likeness(audio):
    """The mean over judged frames (see the top of this file), or None when no frame sounds."""
    levels, frames = frame_levels(audio)
    if len(levels) == 0:
        return None
    threshold = max(levels.max() - SOUNDING_BELOW_PEAK_DB, SOUNDING_FLOOR_DBFS)
    sounds = levels > threshold
    both = sounds[:, 0] & sounds[:, 1]
    missing = (sounds[:, 0] ^ sounds[:, 1]) & (np.abs(levels[:, 0] - levels[:, 1]) >= MISSING_GAP_DB)
    judged = both.sum() + missing.sum()
    if judged == 0:
        return None
    window = np.hanning(FRAME)
    left = np.abs(np.fft.rfft(frames[both, :, 0] * window, axis=1))
    right = np.abs(np.fft.rfft(frames[both, :, 1] * window, axis=1))
    norms = np.sqrt((left ** 2).sum(axis=1) * (right ** 2).sum(axis=1))
    similarity = (left * right).sum(axis=1) / np.maximum(norms, 1e-20)
    return float(similarity.sum() / judged)


class Render:
    """One player's render of a case: the audio, or why there is none."""

    def __init__(self, audio=None, refused=None, crashed=None):
        self.audio = audio
        self.refused = refused  # the player's own message: the case does not load
        self.crashed = crashed  # the player died or hung: a fault whatever the case is

    def describe(self, kind):
        if self.crashed:
            return f"CRASHED ({self.crashed})"
        if self.refused:
            return f"refused: {self.refused}"
        if kind == "silent":
            return "silent" if is_silent(self.audio) else f"not silent (loudest frame {frame_levels(self.audio)[0].max():.0f} dBFS)"
        score = likeness(self.audio)
        return "nothing sounds" if score is None else f"{score:.3f}"

    def passes(self, kind):
        if self.audio is None:
            return False
        if kind == "silent":
            return is_silent(self.audio)
        score = likeness(self.audio)
        return score is not None and score >= PASS_AT


def run(command, timeout):
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def render_tonvek(render_program, song, work):
    out = os.path.join(work, "tonvek.wav")
    done = run([render_program, "--max-seconds", str(MAX_SECONDS), song, out], 10 * MAX_SECONDS)
    if done is None:
        return Render(crashed=f"still rendering after {10 * MAX_SECONDS} s")
    message = done.stderr.strip().splitlines()[-1] if done.stderr.strip() else ""
    if done.returncode == 1:
        prefix = f"tonvek-render: {song}: "
        return Render(refused=message[len(prefix):] if message.startswith(prefix) else message)
    if done.returncode != 0:
        return Render(crashed=f"exit {done.returncode}: {message}")
    audio = read_wav(out)
    # The render plays one second past the song's end, which the tracker's recording does not
    # have; a render stopped at the cap has no such tail.
    if len(audio) < MAX_SECONDS * RATE:
        audio = audio[:max(0, len(audio) - RATE)]
    return Render(audio=audio[:MAX_SECONDS * RATE])


def render_openmpt(song, work):
    out = os.path.join(work, "openmpt.wav")
    done = run(["openmpt123", "--batch", "--quiet", "--samplerate", str(RATE), "--no-float",
                "--end-time", str(MAX_SECONDS), "--force", "-o", out, song], 10 * MAX_SECONDS)
    if done is None or done.returncode != 0 or not os.path.exists(out):
        return Render(refused="openmpt123 could not render it")
    return Render(audio=read_wav(out)[:MAX_SECONDS * RATE])


def kind_from(reference):
    """What kind of case openmpt123's render shows: 'alike', 'silent' or 'other'."""
    if reference.audio is None:
        return "other"
    if is_silent(reference.audio):
        return "silent"
    score = likeness(reference.audio)
    return "alike" if score is not None and score >= PASS_AT else "other"


def read_list(path):
    """Lines of a list without comments, split into words."""
    if not os.path.exists(path):
        return []
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                rows.append(line.split())
    return rows


def find_cases(folder):
    cases = []
    for fmt in FORMATS:
        sub = os.path.join(folder, fmt)
        if os.path.isdir(sub):
            cases += [f"{fmt}/{name}" for name in sorted(os.listdir(sub), key=str.lower)
                      if name.lower().endswith("." + fmt)]
    return cases


def default_cases_folder():
    return os.environ.get("TONVEK_OMPT_CASES") or os.path.join(os.path.dirname(REPO), "shared", "ompt-cases")


def have_openmpt():
    return shutil.which("openmpt123") is not None


def score_cases(folder, cases, render_program, with_openmpt, jobs):
    def one(case):
        with tempfile.TemporaryDirectory(prefix="tonvek-conformance-") as work:
            song = os.path.join(folder, case)
            ours = render_tonvek(render_program, song, work)
            reference = render_openmpt(song, work) if with_openmpt else None
            # Keep only what the table needs: the audio of 124 cases would not fit in memory.
            return case, summarise(ours), summarise(reference) if reference else None

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return dict((case, (ours, ref)) for case, ours, ref in pool.map(one, cases))


class Summary:
    """What the table shows of a render: its description and verdict for each kind."""

    def __init__(self, render):
        self.crashed = render.crashed
        self.kind = kind_from(render)
        self.text = {k: render.describe(k) for k in ("alike", "silent")}
        self.passing = {k: render.passes(k) for k in ("alike", "silent")}

    def describe(self, kind):
        return self.text["silent" if kind == "silent" else "alike"]

    def passes(self, kind):
        return self.passing["silent" if kind == "silent" else "alike"]


def summarise(render):
    return Summary(render) if render else None


def full_run(args, folder, render_program):
    cases = find_cases(folder)
    if not cases:
        sys.exit(f"conformance: {folder}: no cases in its mod, xm, s3m or it folders")
    with_openmpt = not args.no_openmpt and have_openmpt()
    if not with_openmpt:
        print("openmpt123 is not installed: the kinds of the cases come from tests/conformance/kinds.txt")
    known = {row[0]: row[1] for row in read_list(KINDS)}
    judged = {row[0]: " ".join(row[1:]) for row in read_list(BY_DESCRIPTION)}
    results = score_cases(folder, cases, render_program, with_openmpt, args.jobs)

    kinds = {}
    disagreements = []
    for case in cases:
        ours, reference = results[case]
        kinds[case] = reference.kind if reference else known.get(case, "alike")
        if reference and case in known and known[case] != reference.kind:
            disagreements.append(f"  {case}: kinds.txt says {known[case]}, openmpt123's render is {reference.kind}")

    total_passed = total_of_kind = 0
    crashed = []
    for fmt in FORMATS:
        mine = [c for c in cases if c.startswith(fmt + "/")]
        if not mine:
            continue
        of_kind = [c for c in mine if kinds[c] != "other"]
        passed = [c for c in of_kind if results[c][0].passes(kinds[c])]
        other = [c for c in mine if kinds[c] == "other"]
        total_passed += len(passed)
        total_of_kind += len(of_kind)
        silent = sum(kinds[c] == "silent" for c in of_kind)
        print(f"\n{fmt.upper()}: {len(passed)} of {len(of_kind)} cases of that kind pass"
              f" ({silent} of them stay silent); {len(other)} of another kind")
        for case in of_kind:
            ours, reference = results[case]
            if case not in passed:
                ref = f"   openmpt123 {reference.describe(kinds[case])}" if reference else ""
                print(f"  fails  {case:48s} {ours.describe(kinds[case])}{ref}")
        for case in other:
            ours, reference = results[case]
            ref = f", openmpt123 {reference.describe('alike')}" if reference else ""
            verdict = judged.get(case, "not judged yet (tests/conformance/by-description.txt)")
            print(f"  other  {case:48s} {ours.describe('alike')}{ref}: {verdict}")
        crashed += [c for c in mine if results[c][0].crashed]
    other = [c for c in cases if kinds[c] == "other"]
    judged_passing = sum(judged.get(c, "").startswith("passes") for c in other)
    print(f"\nTotal: {total_passed} of {total_of_kind} cases of that kind pass;"
          f" {judged_passing} of the {len(other)} of another kind pass by their description")
    if disagreements:
        print("openmpt123 and tests/conformance/kinds.txt disagree (--write-kinds writes the list anew):")
        print("\n".join(disagreements))

    if args.write_kinds:
        if not with_openmpt:
            sys.exit("conformance: --write-kinds needs openmpt123 (apt-get install openmpt123)")
        write_list(KINDS, "What openmpt123's render of each case shows: alike (its two channels alike),\n"
                          "silent (nothing sounds), other (the channels differ by design; see by-description.txt).\n"
                          "Written by scripts/conformance.sh --write-kinds.",
                   [f"{c} {kinds[c]}" for c in cases])
    if args.write_passing:
        write_list(PASSING, "The cases that pass; .ci/run fails when one of them no longer does.\n"
                            "Written by scripts/conformance.sh --write-passing; grows with each fix.",
                   [c for c in cases if results[c][0].passes(kinds[c])
                    and (kinds[c] != "other" or judged.get(c, "").startswith("passes"))])
    if crashed:
        print("tonvek-render crashed or hung on: " + ", ".join(crashed), file=sys.stderr)
        return 1
    return 0


def write_list(path, header, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(f"# {line}\n" for line in header.splitlines()))
        f.write("".join(line + "\n" for line in lines))
    print(f"wrote {os.path.relpath(path, REPO)} ({len(lines)} cases)")


def check(args, folder, render_program):
    """The ratchet: every case on passing.txt must still pass."""
    listed = [row[0] for row in read_list(PASSING)]
    kinds = {row[0]: row[1] for row in read_list(KINDS)}
    missing = [c for c in listed if not os.path.isfile(os.path.join(folder, c))]
    present = [c for c in listed if c not in missing]
    results = score_cases(folder, present, render_program, False, args.jobs)
    failed = [c for c in present if not results[c][0].passes(kinds.get(c, "alike"))]
    for case in failed:
        print(f"no longer passes: {case} ({results[case][0].describe(kinds.get(case, 'alike'))})")
    for case in missing:
        print(f"listed but not in {folder}: {case}")
    print(f"conformance: {len(present) - len(failed)} passed, {len(failed) + len(missing)} failed")
    return 1 if failed or missing else 0


def one_case(args, folder, render_program):
    """Writes the two channels of a case as WAV files, ours and (where installed) openmpt123's."""
    matches = [c for c in find_cases(folder)
               if args.case in (c, os.path.basename(c), os.path.splitext(os.path.basename(c))[0])]
    if not matches:
        sys.exit(f"conformance: --case {args.case}: no such case in {folder}")
    if len(matches) > 1:
        sys.exit(f"conformance: --case {args.case}: several formats have it ({', '.join(matches)}); name one")
    case = matches[0]
    song = os.path.join(folder, case)
    os.makedirs(args.out, exist_ok=True)
    stem = os.path.join(args.out, os.path.basename(case))
    kind = {row[0]: row[1] for row in read_list(KINDS)}.get(case, "alike")
    with tempfile.TemporaryDirectory(prefix="tonvek-conformance-") as work:
        renders = [("", render_tonvek(render_program, song, work))]
        if not args.no_openmpt and have_openmpt():
            renders.append(("openmpt123-", render_openmpt(song, work)))
        for prefix, render in renders:
            name = prefix.rstrip("-") or "tonvek-render"
            print(f"{case} ({kind}): {name} {render.describe(kind)}")
            if render.audio is not None:
                for side, column in (("left", 0), ("right", 1)):
                    path = f"{stem}.{prefix}{side}.wav"
                    write_wav(path, render.audio[:, column])
                    print(f"  wrote {path}")
        return 1 if renders[0][1].crashed else 0


def main():
    parser = argparse.ArgumentParser(prog="scripts/conformance.sh", description=__doc__.split("\n\n")[0])
    parser.add_argument("--cases", help="the folder of cases (default: $TONVEK_OMPT_CASES, else ../shared/ompt-cases beside the repository)")
    parser.add_argument("--build", default=os.path.join(REPO, "build"), help="the build folder holding tonvek-render (default: build)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="cases rendered at once (default: one per core)")
    parser.add_argument("--case", metavar="NAME", help="write the two channels of one case (NoteOff, NoteOff.xm or xm/NoteOff.xm) as WAV files")
    parser.add_argument("--out", default=".", help="where --case writes its files (default: here)")
    parser.add_argument("--check", action="store_true", help="the ratchet: fail when a case on tests/conformance/passing.txt no longer passes")
    parser.add_argument("--write-passing", action="store_true", help="write tests/conformance/passing.txt anew from this run")
    parser.add_argument("--write-kinds", action="store_true", help="write tests/conformance/kinds.txt anew from openmpt123's renders")
    parser.add_argument("--no-openmpt", action="store_true", help="do not render with openmpt123 even where it is installed")
    args = parser.parse_args()
    if args.jobs < 1:
        parser.error("--jobs: at least 1")

    folder = args.cases or default_cases_folder()
    if not os.path.isdir(folder):
        if args.check and not args.cases and not os.environ.get("TONVEK_OMPT_CASES"):
            # A fresh clone on a machine without the cases beside it has nothing to check.
            print(f"conformance: skipped, no cases at {folder} (TONVEK_OMPT_CASES names another folder)")
            return 0
        sys.exit(f"conformance: {folder}: no such folder of cases")
    render_program = os.path.join(args.build, "tonvek-render")
    if not os.access(render_program, os.X_OK):
        sys.exit(f"conformance: {render_program}: not built (scripts/build.sh {args.build})")
    if args.case:
        return one_case(args, folder, render_program)
    if args.check:
        return check(args, folder, render_program)
    return full_run(args, folder, render_program)


if __name__ == "__main__":
    sys.exit(main())
