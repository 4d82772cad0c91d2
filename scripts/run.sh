#!/usr/bin/env bash
# Installs what is missing, builds the program in Release and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTAMBREL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target Tambrel -j "$(nproc)"
exec build/release/src/Tambrel_artefacts/Release/Tambrel
