#!/usr/bin/python3
"""Prints a JSON summary of a tone recorded from the cable: a raw file of 32-bit little-endian
float frames. The tone is the stretch from the first to the last sample above a quarter of the
expected amplitude; within it: its length, its RMS level against a sine of that amplitude (taken
outside the gaps, which are counted on their own), its frequency (taken between the gaps), the runs
of near-silence (gaps: the longest, and the count and total time of those over a millisecond) and
how far the channels differ.

usage: check_cable_tone.py FILE RATE CHANNELS AMPLITUDE"""
import json
import sys

import numpy as np


def frequency_between_gaps(tone, rate):
    """The rate over the mean period between rising zero crossings (placed between samples), taken
    only over periods within half a sample of the typical one. A gap where the source came late
    delays the tone after it: a spectrum of the whole stretch sees that as a phase jump and misses
    the frequency by up to a hertz over two seconds, and a count of crossings over time takes the
    gap's silence (and a crossing into it) for tone, although every stretch between the gaps holds
    the tone exactly."""
    rising = np.flatnonzero((tone[:-1] < 0) & (tone[1:] >= 0))
    crossings = rising + tone[rising] / (tone[rising] - tone[rising + 1])
    periods = np.diff(crossings)
    whole = periods[np.abs(periods - np.median(periods)) < 0.5] if len(periods) else periods
    return rate / float(np.mean(whole)) if len(whole) else 0.0


def main(path, rate, channels, amplitude):
    frames = np.fromfile(path, dtype="<f4")
    frames = frames[: len(frames) // channels * channels].reshape(-1, channels)
    summary = {"recordedSeconds": len(frames) / rate, "found": False}
    left = frames[:, 0].astype(np.float64)
    loud = np.flatnonzero(np.abs(left) > amplitude / 4)

    if len(loud) < rate // 10:
        print(json.dumps(summary))
        return

    first, last = int(loud[0]), int(loud[-1])
    tone = left[first : last + 1]
    edge = int(rate * 0.01)
    inner = tone[edge:-edge]

    # A gap: consecutive samples far below the tone's level (a sine stays there for well under
    # a millisecond around its zero crossings).
    quiet = np.abs(tone) < amplitude * 0.05
    edges = np.diff(np.concatenate(([0], quiet.astype(np.int8), [0])))
    runs = np.flatnonzero(edges == -1) - np.flatnonzero(edges == 1)
    longest = int(runs.max()) if len(runs) else 0
    gaps = runs[runs > rate // 1000]

    # The level of the tone itself: silence a late device let in would lower it by the gaps' share.
    in_gap = np.zeros(len(tone), dtype=bool)
    for start, length in zip(np.flatnonzero(edges == 1), runs):
        if length > rate // 1000:
            in_gap[start : start + length] = True
    sounding = inner[~in_gap[edge:-edge]]

    frequency = frequency_between_gaps(tone, rate)

    rms = float(np.sqrt(np.mean(sounding**2)))
    summary.update(
        {
            "found": True,
            "startSeconds": first / rate,
            "toneSeconds": (last - first + 1) / rate,
            "levelDb": 20 * np.log10(rms / (amplitude / np.sqrt(2))),
            "frequency": frequency,
            "longestGapMs": 1000.0 * longest / rate,
            "gapsOver1Ms": int(len(gaps)),
            "gapSeconds": float(gaps.sum()) / rate,
            "channelDifference": float(np.max(np.abs(frames[first : last + 1, :] - frames[first : last + 1, :1])))
            if channels > 1
            else 0.0,
        }
    )
    print(json.dumps(summary))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
