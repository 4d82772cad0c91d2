#!/usr/bin/env bash
# Runs a command with the services the tests need: a virtual X display (Xvfb, no window manager,
# with the window-manager atoms interned so JUCE announces WM_DELETE_WINDOW) and a private sound
# server (PULSE_SERVER; left unset when it cannot start, and the tests that need it skip).
# TAMBREL_SOUND_SERVER chooses that server, "pulseaudio" (the default) or "pipewire" (see
# scripts/start-test-pulseaudio.sh); tests that start servers of their own start the same one.
set -euo pipefail
cd "$(dirname "$0")/.."

work="$(mktemp -d /tmp/tambrel-services-XXXXXX)"
pids=()
cleanup()
{
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # The sound server is not our child: wait for it by its pid before its folder goes (PipeWire's
  # processes take about a second to end).
  if [ -n "${pulsePid:-}" ]; then
    for _ in $(seq 1 250); do
      kill -0 "$pulsePid" 2>/dev/null || break
      sleep 0.02
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts Xvfb on a free display. Two runs started at once may both pick the same number; the
# display is ours only once its lock file names our server (the other one's server then exits, and
# that run tries the next number).
start_display()
{
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1200x24 -noreset -nolisten tcp >>"$work/xvfb.log" 2>&1 &
    local pid="$!"
    for _ in $(seq 1 600); do
      if [ "$(tr -d ' \n' 2>/dev/null <"/tmp/.X$n-lock")" = "$pid" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
        pids+=("$pid")
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
  done
  echo "with-test-services: no display could be started (see $work/xvfb.log)" >&2
  return 1
}

if [ -z "${DISPLAY:-}" ]; then
  start_display
  /usr/bin/python3 scripts/intern-wm-atoms.py
  # A settings manager, so JUCE reads the theme from the display instead of forking gsettings.
  /usr/bin/python3 scripts/xsettings-daemon.py >"$work/xsettings.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 1 100); do
    grep -q ready "$work/xsettings.log" 2>/dev/null && break
    sleep 0.05
  done
fi

pulsePid=""
unset PULSE_SERVER
if pulsePid="$(scripts/start-test-pulseaudio.sh "$work/pulse")"; then
  pids+=("$pulsePid")
  export PULSE_SERVER="unix:$work/pulse/native"
elif [ -n "${TAMBREL_SOUND_SERVER:-}" ]; then
  # A run that asked for a server must not pass by skipping every test that needs it.
  echo "with-test-services: the private $TAMBREL_SOUND_SERVER server did not start" >&2
  exit 1
else
  pulsePid=""
  echo "with-test-services: the private PulseAudio daemon did not start; tests that need it are skipped" >&2
fi

"$@"
