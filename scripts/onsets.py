#!/usr/bin/env python3
"""Note-onset agreement of Tonvek and xmp with openmpt123, song by song.

Each song is rendered for the same length, looping, by tonvek-render (44.1 kHz), by openmpt123 (192 kHz,
brought down to 44.1 kHz by sox, so its own resampler's aliasing does not make onsets) and by xmp
(linear interpolation). Onsets are peaks of spectral flux: the summed rise of log magnitude over
1024-sample frames with a 256-sample hop on the mono mix, kept where the flux stands above a local
median plus a threshold and is the largest within 50 ms. Agreement is the F-measure of one render's
onsets against openmpt123's, an onset counting where the other has one within 25 ms (each matched
once). Renders are aligned on their first sound (a start-up lead is not the music). Prints a table: song, ours vs openmpt123, xmp vs openmpt123, onset counts.

  scripts/onsets.py [--seconds S] [--tonvek-render PATH] [--keep DIR] SONG...
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100
FRAME = 1024
HOP = 256
TOLERANCE_S = 0.025
PEAK_SPACING_S = 0.05
MEDIAN_WINDOW_S = 0.25
THRESHOLD = 0.1  # of the flux's 99th percentile, above the local median
SOUND_LEVEL = 1e-3  # of full scale: where a render's first sound begins


def first_sound(samples):
    loud = np.nonzero(np.abs(samples) > SOUND_LEVEL)[0]
    return loud[0] if len(loud) else 0


def read_mono(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getframerate() != RATE:
            sys.exit(f"onsets: {path}: expected 16-bit {RATE} Hz")
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
        mono = data.reshape(-1, w.getnchannels()).mean(axis=1) / 32768.0
    # Each render starts at its first sound: a player's start-up lead is no disagreement in the
    # music, and a first note at 0 still makes a rise of flux from the silence before it.
    return np.concatenate((np.zeros(FRAME), mono[first_sound(mono):]))


def onset_times(samples):
    if len(samples) < FRAME:
        return np.zeros(0)
    count = 1 + (len(samples) - FRAME) // HOP
    window = np.hanning(FRAME)
    frames = np.lib.stride_tricks.sliding_window_view(samples, FRAME)[::HOP][:count] * window
    magnitude = np.log1p(1000.0 * np.abs(np.fft.rfft(frames, axis=1)))
    flux = np.maximum(np.diff(magnitude, axis=0), 0.0).sum(axis=1)
    flux = np.concatenate(([0.0], flux))
    scale = np.percentile(flux, 99) or 1.0
    flux /= scale
    half = max(1, int(MEDIAN_WINDOW_S * RATE / HOP) // 2)
    padded = np.pad(flux, half, mode="edge")
    local = np.median(np.lib.stride_tricks.sliding_window_view(padded, 2 * half + 1), axis=1)[:len(flux)]
    spacing = max(1, int(PEAK_SPACING_S * RATE / HOP))
    onsets = []
    for i in np.nonzero(flux > local + THRESHOLD)[0]:
        lo, hi = max(0, i - spacing), min(len(flux), i + spacing + 1)
        if flux[i] == flux[lo:hi].max() and (not onsets or i - onsets[-1] > spacing):
            onsets.append(i)
    return (np.array(onsets) * HOP - FRAME / 2) / RATE


def f_measure(found, reference):
    if len(found) == 0 and len(reference) == 0:
        return 1.0
    if len(found) == 0 or len(reference) == 0:
        return 0.0
    matched, j = 0, 0
    for t in found:  # both sorted: greedy one-to-one matching
        while j < len(reference) and reference[j] < t - TOLERANCE_S:
            j += 1
        if j < len(reference) and abs(reference[j] - t) <= TOLERANCE_S:
            matched += 1
            j += 1
    precision, recall = matched / len(found), matched / len(reference)
    return 0.0 if matched == 0 else 2 * precision * recall / (precision + recall)


def run(command, output):
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # xmp ends well on a song it cannot read, leaving a header alone
    if result.returncode != 0 or not os.path.exists(output) or os.path.getsize(output) <= 44:
        last = result.stderr.strip().splitlines()[-1:] or ["no audio"]
        raise RuntimeError(f"{command[0]}: {last[0]}")


def render_all(song, seconds, tonvek_render, folder):
    base = os.path.join(folder, os.path.basename(song))
    ours, ompt_hi, ompt, xmp = (base + suffix for suffix in (".tonvek.wav", ".ompt192.wav", ".ompt.wav", ".xmp.wav"))
    run([tonvek_render, "--seconds", str(seconds), song, ours], ours)
    run(["openmpt123", "--batch", "--quiet", "--force", "--repeat", "-1", "--samplerate", "192000", "--end-time", str(seconds),
         "-o", ompt_hi, song], ompt_hi)
    run(["sox", "-D", ompt_hi, "-b", "16", ompt, "rate", "-v", str(RATE)], ompt)  # no dither: the same every run
    try:
        run(["xmp", "--quiet", "--loop", "-i", "linear", "-f", str(RATE), "-o", xmp, "--time", str(seconds), song], xmp)
    except RuntimeError:
        xmp = None  # a format xmp does not read: the row has ours alone
    return ours, ompt, xmp


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("songs", nargs="+")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--tonvek-render", default=os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), "build", "tonvek-render"))
    parser.add_argument("--keep", help="keep the renders in this folder")
    args = parser.parse_args()
    for tool in ("openmpt123", "xmp", "sox"):
        if not shutil.which(tool):
            sys.exit(f"onsets: {tool} is not installed")
    folder = args.keep or tempfile.mkdtemp(prefix="onsets.")
    os.makedirs(folder, exist_ok=True)
    print("| song | ours vs openmpt123 | xmp vs openmpt123 | onsets (ours / openmpt123 / xmp) |")
    print("|---|---|---|---|")
    try:
        for song in args.songs:
            try:
                paths = render_all(song, args.seconds, args.tonvek_render, folder)
            except RuntimeError as error:
                print(f"| {os.path.basename(song)} | {error} | | |")
                continue
            ours, ompt = (onset_times(read_mono(p)) for p in paths[:2])
            xmp = onset_times(read_mono(paths[2])) if paths[2] else None
            xmp_score = f"{f_measure(xmp, ompt):.2f}" if xmp is not None else "(xmp cannot read it)"
            xmp_count = len(xmp) if xmp is not None else "-"
            print(f"| {os.path.basename(song)} | {f_measure(ours, ompt):.2f} | {xmp_score} "
                  f"| {len(ours)} / {len(ompt)} / {xmp_count} |", flush=True)
    finally:
        if not args.keep:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()
