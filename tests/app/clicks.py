"""The click track of the test song, and finding its clicks in recorded audio."""
import subprocess
import wave

import numpy

RATE = 48000
FIRST_CLICK = 0.25  # seconds
CLICK_SPACING = 0.5
SONG_SECONDS = 40


def make_stems(folder):
    """Two stems made with sox: a click track (3 ms bursts at FIRST_CLICK + k * CLICK_SPACING) and a
    quiet steady tone well below the clicks' level."""
    beat = folder + "/beat.wav"
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", beat, "synth", "0.003", "sine", "1500",
                    "vol", "0.8", "pad", str(FIRST_CLICK), str(CLICK_SPACING - FIRST_CLICK - 0.003)], check=True)
    beats = int(SONG_SECONDS / CLICK_SPACING)
    subprocess.run(["sox", beat, folder + "/1 Click.wav", "repeat", str(beats - 1)], check=True)
    subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", folder + "/2 Pad.wav", "synth",
                    str(SONG_SECONDS), "sine", "220", "vol", "0.05"], check=True)
    subprocess.run(["rm", beat], check=True)


def click_times(seconds):
    """The clicks of the click stem up to seconds, in seconds."""
    count = int((seconds - FIRST_CLICK) / CLICK_SPACING) + 1
    return FIRST_CLICK + CLICK_SPACING * numpy.arange(max(0, count))


def read_wav(path):
    """(samples as float rows x channels, rate) of a 16-, 24- or 32-bit PCM WAV file."""
    with wave.open(path) as f:
        frames, channels, rate, width = f.getnframes(), f.getnchannels(), f.getframerate(), f.getsampwidth()
        data = f.readframes(frames)
    if width == 3:
        raw = numpy.frombuffer(data, dtype=numpy.uint8).reshape(-1, 3).astype(numpy.int32)
        values = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
        values = numpy.where(values >= 1 << 23, values - (1 << 24), values)
        samples = values / float(1 << 23)
    else:
        kind = {2: numpy.int16, 4: numpy.int32}[width]
        samples = numpy.frombuffer(data, dtype=kind) / float(1 << (8 * width - 1))
    return samples.reshape(-1, channels), rate


def onsets(samples, rate, threshold, quiet_gap=0.05):
    """The times (s) where the loudest channel first passes threshold after quiet_gap seconds below it."""
    loud = numpy.flatnonzero(numpy.abs(samples).max(axis=1) > threshold)
    if loud.size == 0:
        return numpy.array([])
    starts = loud[numpy.concatenate(([True], numpy.diff(loud) > quiet_gap * rate))]
    return starts / float(rate)


def match(found, expected, window=0.2):
    """For every expected time, the offset (found - expected) of the nearest onset within window
    seconds, or nan where there is none."""
    offsets = []
    for t in expected:
        if found.size == 0:
            offsets.append(numpy.nan)
            continue
        nearest = found[numpy.argmin(numpy.abs(found - t))]
        offsets.append(nearest - t if abs(nearest - t) <= window else numpy.nan)
    return numpy.array(offsets)
