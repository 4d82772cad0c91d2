#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, then builds with ThreadSanitizer and runs the tests labelled "threads", then runs the
# tests that talk to a sound server once more against PipeWire's PulseAudio service.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# Includes must follow the direction of the layers (README, "Architecture").
python3 scripts/check-layers.py

jobs="$(nproc)"
# Object files are shared between checkouts in other folders (ccache keys on relative paths).
export CCACHE_BASEDIR="$(cd .. && pwd)" CCACHE_NOHASHDIR=1
# Lets ccache reuse the files compiled with a precompiled header.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"

build_and_test() # <build dir> <sanitizers> <threads tests only> [ctest args...]
{
  local dir="$1" sanitize="$2" threadsOnly="$3"
  shift 3
  # Clang compiles these builds in about half GCC's time (precompiled headers included); a folder
  # configured for another compiler starts again.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMBREL_SANITIZE="$sanitize" \
        -DTAMBREL_THREADS_TESTS_ONLY="$threadsOnly" >/dev/null
  cmake --build "$dir" -j "$jobs"
  scripts/with-test-services.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

# Tests labelled "realtime" check what the machine's sound server does in real time: the loop
# latency reported at a start, clicks keeping their lag through stalls, three instances' takes lining
# up to the millisecond. A take keeps its place through a glitch in the sound and the latency of a
# start is measured on a loaded machine too, so a failure says something about the code and fails
# the run. They run alone, after the rest: they measure time, and a full suite beside them would
# only make them longer.
run_realtime_tests() # <build dir>
{
  scripts/with-test-services.sh ctest --test-dir "$1" --output-on-failure -L realtime
}

build_and_test build/asan "address;undefined" OFF -LE realtime
run_realtime_tests build/asan
# The ThreadSanitizer build holds only the executables labelled "threads".
build_and_test build/tsan "thread" ON -LE realtime
run_realtime_tests build/tsan

# A desktop may serve PulseAudio's clients with PipeWire instead (Debian 12's default): the tests
# labelled "soundserver" run again against it, from the ASan build. The ThreadSanitizer build does
# not: the threads it checks are ours, and which server answers does not change them.
# Left out until they hold there too, as the README says: the real-time tests (a take can step by
# one graph cycle at a glitch, and a start's loop figure is sometimes a cycle long), the cable and
# capture tone tests (gaps in the tone while other tests load the server), and the routes of
# programs that share a media role (WirePlumber keeps one route for all of them).
pipewire_open="^(Stalls/StreamOutputCable\\.|AppCaptureTest\\.TwoStreamsOfOneProgramAreMixedInStepWithoutGaps$"
pipewire_open+="|AudioRouterTest\\.ApplicationsOfOneMediaRoleKeepRoutesOfTheirOwn$)"
TAMBREL_SOUND_SERVER=pipewire scripts/with-test-services.sh ctest --test-dir build/asan --output-on-failure \
  -j "$jobs" -L soundserver -LE realtime -E "$pipewire_open"

# Fuzz the wire readers and the JSON reader for about a minute and a half (clang's libFuzzer); a crash fails the run.
# The corpus folders under build/fuzz keep what earlier runs found.
if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S tests/fuzz -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/fuzz -j "$jobs"
  for fuzzer in fuzz_wire_frames fuzz_audio_chunks; do
    mkdir -p "build/fuzz/corpus-$fuzzer"
    "build/fuzz/$fuzzer" -max_total_time=30 -max_len=4096 -artifact_prefix=build/fuzz/ \
      "build/fuzz/corpus-$fuzzer" 2>&1 | tail -n 3
    test "${PIPESTATUS[0]}" -eq 0
  done
  # The reader of a peer's JSON, with room for nesting far past its limit; seeded with hostile texts.
  mkdir -p build/fuzz/corpus-fuzz_peer_json
  build/fuzz/fuzz_peer_json -max_total_time=30 -max_len=300000 -artifact_prefix=build/fuzz/ \
    build/fuzz/corpus-fuzz_peer_json tests/fuzz/seeds/peer_json 2>&1 | tail -n 3
  test "${PIPESTATUS[0]}" -eq 0
fi
