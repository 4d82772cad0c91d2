#!/usr/bin/python3
"""Prints a JSON object: for every take_*.wav of a recording folder, its rate, frame count and the
frame of its loudest sample (first channel)."""
import json
import os
import sys

import numpy as np
from scipy.io import wavfile


def main(folder):
    result = {}
    for name in sorted(os.listdir(folder)):
        if not (name.startswith("take_") and name.endswith(".wav")):
            continue
        rate, data = wavfile.read(os.path.join(folder, name))
        samples = data if data.ndim == 1 else data[:, 0]
        samples = samples.astype(np.float64)
        peak = int(np.argmax(np.abs(samples))) if len(samples) else -1
        result[name] = {
            "rate": int(rate),
            "frames": int(len(samples)),
            "peak": peak,
            "level": float(np.abs(samples[peak]) / np.iinfo(data.dtype).max) if peak >= 0 and
            np.issubdtype(data.dtype, np.integer) else float(abs(samples[peak])) if peak >= 0 else 0.0,
        }
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1])
