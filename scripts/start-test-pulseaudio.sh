#!/usr/bin/env bash
# Starts a private sound server for tests in folder DIR (created when missing): no hardware,
# anonymous access on the socket DIR/native, a null sink "Speakers" as the default output, the
# cable pair (a null sink "CABLE Input" and its monitor remapped as the source "CABLE Output"), a
# source "TalkMic" as the default input, and stream-restore.
# With "no-cable" after DIR the cable pair is left out (a machine where it is not installed yet).
# TAMBREL_SOUND_SERVER chooses the server: "pulseaudio" (the default, the PulseAudio daemon) or
# "pipewire" (PipeWire with WirePlumber and its PulseAudio service, as a Debian 12 desktop has it,
# on a private session bus; the runtime folder is DIR, the socket the link DIR/native).
# Prints a pid once the server answers with its devices: the leader of a process group holding
# every process of the server, so kill <pid> stops all of them (and kill -STOP -<pid> freezes it).
# Prints nothing and exits 1 when it does not come up.
set -euo pipefail

dir="${1:?usage: start-test-pulseaudio.sh DIR [no-cable]}"
cable="${2:-cable}"
server="${TAMBREL_SOUND_SERVER:-pulseaudio}"
mkdir -p "$dir"
command -v pactl >/dev/null 2>&1 || exit 1

# Both servers read the description quoted this way (PipeWire's reader cuts a value quoted with ' at
# its first space when it ends the list).
cable_pair=(
  "module-null-sink sink_name=cable sink_properties='device.description=\"CABLE Input\"'"
  "module-remap-source source_name=cable_out master=cable.monitor source_properties='device.description=\"CABLE Output\"'"
)

start_pulseaudio()
{
  command -v pulseaudio >/dev/null 2>&1 || exit 1
  {
    echo "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1"
    echo "load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers"
    [ "$cable" = "no-cable" ] || printf 'load-module %s\n' "${cable_pair[@]}"
    echo "load-module module-null-source source_name=talkmic description=TalkMic"
    echo "load-module module-stream-restore"
    echo "set-default-sink speakers"
    echo "set-default-source talkmic"
  } >"$dir/test.pa"

  # Its own session, and no inherited output: a caller reading our output must not wait for the daemon.
  HOME="$dir" XDG_RUNTIME_DIR="$dir" setsid pulseaudio -n -F "$dir/test.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --log-target="file:$dir/log" </dev/null >/dev/null 2>&1 &
  pid=$!
}

# WirePlumber leaves at once without a session bus, and PipeWire's module-rt gives the data threads
# real-time priority by itself where the system allows it, as on a desktop. The shell leading the
# group stops the whole server when it is told to stop, and waits for it.
start_pipewire()
{
  local program
  for program in pipewire wireplumber pipewire-pulse dbus-daemon; do
    command -v "$program" >/dev/null 2>&1 || exit 1
  done
  mkdir -p "$dir/home"
  DIR="$dir" setsid bash -c '
    export HOME="$DIR/home" XDG_RUNTIME_DIR="$DIR" PIPEWIRE_RUNTIME_DIR="$DIR"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$DIR/bus"
    unset PULSE_SERVER DISPLAY
    trap "trap - TERM INT; kill 0 2>/dev/null; wait; exit 0" TERM INT
    dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >"$DIR/dbus.log" 2>&1 &
    for _ in $(seq 1 200); do [ -S "$DIR/bus" ] && break; sleep 0.02; done
    pipewire >"$DIR/pipewire.log" 2>&1 &
    for _ in $(seq 1 200); do [ -S "$DIR/pipewire-0" ] && break; sleep 0.02; done
    wireplumber >"$DIR/wireplumber.log" 2>&1 &
    pipewire-pulse >"$DIR/pipewire-pulse.log" 2>&1 &
    wait' </dev/null >/dev/null 2>&1 &
  pid=$!
  ln -sfn "$dir/pulse/native" "$dir/native"
}

# Loads the devices through the running PipeWire's PulseAudio service, once its session manager has
# settled on the null sink it makes while the server has none. It has no module-null-source: a null
# sink with a source's media class is the talk microphone.
load_pipewire_devices()
{
  local module
  for _ in $(seq 1 200); do
    pactl list short sinks 2>/dev/null | grep -q . && break
    sleep 0.05
  done
  pactl load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers >/dev/null
  if [ "$cable" != "no-cable" ]; then
    # pactl joins its arguments with spaces again.
    for module in "${cable_pair[@]}"; do pactl load-module $module >/dev/null; done
  fi
  pactl load-module module-null-sink media.class=Audio/Source/Virtual sink_name=talkmic \
    sink_properties=device.description=TalkMic >/dev/null
  # Ready once the session manager has taken the defaults.
  for _ in $(seq 1 200); do
    pactl set-default-sink speakers && pactl set-default-source talkmic &&
      pactl info 2>/dev/null | grep -q '^Default Source: talkmic$' && return 0
    sleep 0.05
  done
  return 1
}

case "$server" in
  pulseaudio) start_pulseaudio ;;
  pipewire) start_pipewire ;;
  *) echo "start-test-pulseaudio: unknown TAMBREL_SOUND_SERVER $server" >&2; exit 1 ;;
esac

export PULSE_SERVER="unix:$dir/native"
for _ in $(seq 1 200); do
  if pactl info >/dev/null 2>&1; then
    if [ "$server" = pulseaudio ]; then
      # Real-time like a desktop's sound server, where the system allows it: on a busy machine an
      # ordinary main thread answers the clients' streams too late and they run dry.
      chrt -a -r -p 5 "$pid" >/dev/null 2>&1 || true
    elif ! load_pipewire_devices; then
      break
    else
      # The PulseAudio service moves every client's audio between its real-time thread and its
      # main thread, whose hand-over queue 0.3.65 overflows when that thread is held up: each
      # message lost leaves a stream a server cycle behind for good, and once that exceeds its
      # buffer it plays only silence. Its main thread gets the daemon's real-time priority.
      service="$(pgrep -P "$pid" -x pipewire-pulse || true)"
      [ -z "$service" ] || chrt -r -p 5 "$service" >/dev/null 2>&1 || true
    fi
    echo "$pid"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done

kill "$pid" 2>/dev/null || true
exit 1
