#!/usr/bin/env bash
# Starts a private PulseAudio daemon for tests in folder DIR (created when missing): no hardware,
# anonymous access on the socket DIR/native, a null sink "Speakers" as the default output, the
# cable pair (a null sink "CABLE Input" and its monitor remapped as the source "CABLE Output"), a
# null source "TalkMic" as the default input, and stream-restore.
# With "no-cable" after DIR the cable pair is left out (a machine where it is not installed yet).
# Prints the daemon's pid once it answers; clients reach it with PULSE_SERVER=unix:DIR/native.
# Prints nothing and exits 1 when it does not come up. Stop it with kill <pid>.
set -euo pipefail

dir="${1:?usage: start-test-pulseaudio.sh DIR [no-cable]}"
cable="${2:-cable}"
mkdir -p "$dir"
command -v pulseaudio >/dev/null 2>&1 || exit 1
command -v pactl >/dev/null 2>&1 || exit 1

cat >"$dir/test.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
EOF
if [ "$cable" != "no-cable" ]; then
  cat >>"$dir/test.pa" <<EOF
load-module module-null-sink sink_name=cable sink_properties="device.description='CABLE Input'"
load-module module-remap-source source_name=cable_out master=cable.monitor source_properties="device.description='CABLE Output'"
EOF
fi
cat >>"$dir/test.pa" <<EOF
load-module module-null-source source_name=talkmic description=TalkMic
load-module module-stream-restore
set-default-sink speakers
set-default-source talkmic
EOF

# Its own session, and no inherited output: a caller reading our output must not wait for the daemon.
HOME="$dir" XDG_RUNTIME_DIR="$dir" setsid pulseaudio -n -F "$dir/test.pa" --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --log-target="file:$dir/log" </dev/null >/dev/null 2>&1 &
pid=$!

for _ in $(seq 1 200); do
  if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
    # Real-time like a desktop's sound server, where the system allows it: on a busy machine an
    # ordinary main thread answers the clients' streams too late and they run dry.
    chrt -a -r -p 5 "$pid" >/dev/null 2>&1 || true
    echo "$pid"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done

kill "$pid" 2>/dev/null || true
exit 1
