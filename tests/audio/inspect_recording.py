#!/usr/bin/python3
"""Prints a JSON summary of a recording folder: every WAV file's format and frame count (read with
Python's wave module) and meta.json as parsed, with the checks of its text form. With --peaks, each
WAV also lists the frames where its first channel reaches 0.05 in magnitude (16-bit or 24-bit)."""
import json
import os
import sys
import wave


def peaks(w, limit=1000):
    width, channels = w.getsampwidth(), w.getnchannels()
    data = w.readframes(w.getnframes())
    step = width * channels
    threshold = int(0.05 * (1 << (8 * width - 1)))
    found = []
    for frame, offset in enumerate(range(0, len(data) - width + 1, step)):
        value = int.from_bytes(data[offset:offset + width], "little", signed=True)
        if abs(value) >= threshold:
            found.append(frame)
            if len(found) >= limit:
                break
    return found


def main(folder, with_peaks):
    summary = {"wavs": {}, "meta": None}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".wav") and os.path.isfile(path):
            with wave.open(path, "rb") as w:
                summary["wavs"][name] = {
                    "channels": w.getnchannels(),
                    "rate": w.getframerate(),
                    "bits": w.getsampwidth() * 8,
                    "frames": w.getnframes(),
                }
                if with_peaks:
                    summary["wavs"][name]["peaks"] = peaks(w)
        elif name == "meta.json":
            raw = open(path, "rb").read()
            summary["metaHasBom"] = raw.startswith(b"\xef\xbb\xbf")
            summary["metaCrLf"] = b"\r\n" in raw and b"\n" not in raw.replace(b"\r\n", b"")
            meta = json.loads(raw.decode("utf-8"))
            summary["meta"] = meta
            summary["metaKeys"] = list(meta.keys())
            summary["trackKeys"] = [list(t.keys()) for t in meta.get("tracks", [])]
    print(json.dumps(summary))


if __name__ == "__main__":
    main(sys.argv[1], "--peaks" in sys.argv[2:])
