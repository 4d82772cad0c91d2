"""Reference filters for the effect-chain tests.

usage: fx_reference.py butter <highpass|lowpass> <rate> <freq> <in.f32> <out.f32>
Filters raw float32 mono samples with a second-order Butterworth (bilinear, pre-warped)
and writes the result as raw float32.
"""
import sys

import numpy as np
from scipy import signal


def main():
    kind, btype, rate, freq, src, dst = sys.argv[1:7]
    if kind != "butter":
        raise SystemExit("unknown reference " + kind)
    x = np.fromfile(src, dtype=np.float32).astype(np.float64)
    b, a = signal.butter(2, float(freq), btype=btype, fs=float(rate))
    y = signal.lfilter(b, a, x)
    y.astype(np.float32).tofile(dst)


if __name__ == "__main__":
    main()
