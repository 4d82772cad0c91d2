#!/usr/bin/python3
"""Prints a JSON summary of two tones mixed in a capture: a raw file of 32-bit little-endian float
frames. For each frequency, its level is measured in 20 ms windows every 5 ms (a Hann window, so
the other tone does not leak in); the tone's stretch runs from the first to the last window above
half the expected amplitude. Within it: its length, its median level against the expected
amplitude, and the windows where the tone sank below 0.7 of it (a hole in that stream).

usage: check_two_tones.py FILE RATE CHANNELS AMPLITUDE FREQUENCY..."""
import json
import sys

import numpy as np


def levels(signal, rate, frequency, window, hop):
    weights = np.hanning(window)
    phase = np.exp(-2j * np.pi * frequency * np.arange(window) / rate)
    starts = range(0, len(signal) - window, hop)
    return np.array([2 * abs(np.sum(signal[s : s + window] * weights * phase)) / weights.sum() for s in starts])


def main(path, rate, channels, amplitude, frequencies):
    frames = np.fromfile(path, dtype="<f4")
    left = frames[: len(frames) // channels * channels].reshape(-1, channels)[:, 0].astype(np.float64)
    window, hop = rate // 50, rate // 200
    summary = {"recordedSeconds": len(left) / rate, "tones": []}

    for frequency in frequencies:
        level = levels(left, rate, frequency, window, hop)
        loud = np.flatnonzero(level > amplitude / 2)
        tone = {"frequency": frequency, "found": bool(len(loud) > 10)}

        if tone["found"]:
            # The windows at either end straddle the tone's start and end.
            inner = level[loud[0] + 4 : loud[-1] - 3]
            median = float(np.median(inner))
            tone.update(
                {
                    "toneSeconds": (loud[-1] - loud[0]) * hop / rate + window / rate,
                    # Silent for most of its stretch: no level (JSON has no minus infinity).
                    "levelDb": 20 * np.log10(median / amplitude) if median > 0 else None,
                    "holes": int(np.sum(inner < 0.7 * amplitude)),
                }
            )
        summary["tones"].append(tone)

    print(json.dumps(summary, allow_nan=False))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), [float(f) for f in sys.argv[5:]])
