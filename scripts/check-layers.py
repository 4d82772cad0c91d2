#!/usr/bin/env python3
"""Fails when an #include "..." in src/ runs against the direction of the layers, or when code below
ui/ includes JUCE's GUI modules. The table below is the rule; the README's Architecture section says it
in words."""
import os
import re
import sys

# Layer -> the layers it may include (besides itself).
BELOW_UI = {"session", "audio", "net", "net/wire", "stream", "storage", "dsp", "peer", "platform"}
ALLOWED = {
    "main": {"app"},
    "app": {"ui"} | BELOW_UI,
    "ui": BELOW_UI,
    "session": BELOW_UI - {"session"},
    "audio": {"dsp", "stream", "storage", "peer", "platform"},
    "net": {"net/wire", "storage", "dsp", "peer", "platform"},
    "net/wire": {"dsp", "peer", "platform"},
    "stream": {"dsp", "storage", "peer", "platform"},
    "storage": {"dsp", "peer", "platform"},
    "dsp": {"platform"},
    "peer": {"platform"},
    "platform": set(),
}
GUI_MODULES = ("juce_gui_basics", "juce_gui_extra", "juce_audio_utils")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    parts = path.split("/")
    if len(parts) == 1:
        return "main"
    if parts[0] == "net" and len(parts) > 2 and parts[1] == "wire":
        return "net/wire"
    return parts[0]


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    if len(sys.argv) > 1:
        root = sys.argv[1]
    faults = []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            here = layer_of(rel)
            if here not in ALLOWED:
                faults.append(f"{rel}: folder '{here}' is not a known layer")
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, target = match.groups()
                    if kind == "<":
                        if here not in ("main", "app", "ui") and target.split("/")[0] in GUI_MODULES:
                            faults.append(f"{rel}:{number}: {here}/ includes {target}")
                        continue
                    there = layer_of(target)
                    if there != here and there not in ALLOWED[here]:
                        faults.append(f"{rel}:{number}: {here}/ includes {target} ({there}/)")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layers")
        return 1
    print("layers: every include follows the rule")
    return 0


if __name__ == "__main__":
    sys.exit(main())
