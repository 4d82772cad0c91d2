#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

packages=(
  # toolchain
  cmake g++ ccache pkg-config git lld
  # JUCE and the system libraries Debian's JUCE expects
  juce-modules-source juce-modules-source-data
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev libcurl4-gnutls-dev
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
  fonts-dejavu-core
  # secure channel, MP3 writer, shared-mode audio on PulseAudio, JACK headers for JUCE
  libsodium-dev libmp3lame-dev libpulse-dev libjack-jackd2-dev
  # the reader of a peer's JSON
  nlohmann-json3-dev
  # tests
  libgtest-dev libgmock-dev
  # outside references and fixtures used by tests (Debian's python3, not any other on PATH)
  python3 python3-numpy python3-scipy sox libsox-fmt-mp3 ffmpeg
  # a private sound server for the tests that need real audio: the PulseAudio daemon, and PipeWire
  # with its session manager and PulseAudio service (which want a session bus)
  pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber dbus
  # the sanitizer builds and the fuzz targets
  clang libclang-rt-14-dev
  # the keep-alive test drops a peer's packets in a network namespace of its own
  iptables
  # GUI tests under a virtual display
  xvfb xauth xdotool x11-utils python3-xlib imagemagick
  # the three-instance jam test reads the latency the musician's Audio page shows
  tesseract-ocr
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
