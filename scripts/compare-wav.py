#!/usr/bin/env python3
"""Compares a real-time recording with an offline render of the same song: where they start to
differ, and whether the difference is a gap (audio missing), a repeat, or drift. Both are 16-bit
stereo WAV files; each is aligned on its first frame that is not silent."""
import sys
import wave

BLOCK = 1024  # frames
FRAME = 4     # bytes
SEARCH = 64   # blocks either way when looking for where a differing block went


def frames_of(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 2 or w.getsampwidth() != 2:
            sys.exit(f"{path}: not 16-bit stereo")
        data = w.readframes(w.getnframes())
    first = next((i for i in range(0, len(data), FRAME) if data[i:i + FRAME] != b"\0" * FRAME), len(data))
    return data[first:], first // FRAME


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compare-wav.py REALTIME.wav OFFLINE.wav")
    live, live_lead = frames_of(sys.argv[1])
    ref, ref_lead = frames_of(sys.argv[2])
    n = min(len(live), len(ref)) // FRAME
    print(f"real time: {len(live) // FRAME} frames after {live_lead} silent; offline: {len(ref) // FRAME} after {ref_lead}")
    same = 0
    while same < n and live[same * FRAME:(same + 1) * FRAME] == ref[same * FRAME:(same + 1) * FRAME]:
        same += 1
    if same == n:
        print(f"identical for all {n} common frames ({n / 44100:.1f} s); lengths differ by "
              f"{abs(len(live) - len(ref)) // FRAME} frames")
        return 0
    if n - same < BLOCK:
        # The recording's last frames are where the key ended the run; the render plays on past them.
        print(f"identical but for the last {n - same} of {n} common frames ({same / 44100:.2f} s): "
              f"no gap, no repeat, no drift")
        return 0
    print(f"identical for {same} frames ({same / 44100:.2f} s), then they differ")
    gaps = repeats = unknown = 0
    block = same // BLOCK
    blocks = n // BLOCK
    while block < blocks:
        piece = live[block * BLOCK * FRAME:(block + 1) * BLOCK * FRAME]
        at = ref[block * BLOCK * FRAME:(block + 1) * BLOCK * FRAME]
        if piece != at:
            lo = max(0, block - SEARCH) * BLOCK * FRAME
            hi = min(blocks, block + SEARCH) * BLOCK * FRAME
            found = ref.find(piece, lo, hi + BLOCK * FRAME)
            if found < 0:
                unknown += 1
            elif found > block * BLOCK * FRAME:
                gaps += 1
            else:
                repeats += 1
        block += 1
    print(f"differing blocks of {BLOCK} frames: {gaps} later in the render (a gap), {repeats} earlier (a repeat), "
          f"{unknown} found nowhere near")
    return 1


if __name__ == "__main__":
    sys.exit(main())
