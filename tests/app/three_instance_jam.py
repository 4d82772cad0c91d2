#!/usr/bin/python3
"""The whole program as a band uses it, on one machine: the relay server and three Tambrel
processes (a host and two musicians), each with its own HOME, on a private X display and the
test services' PulseAudio daemon. They are driven only through their windows: clicks at the
positions their layouts define, typing into dialogs, keys. Each musician's input is the monitor of
its own output, so it plays the backing's clicks back as its part. One musician's process is held
up for a moment mid-jam, a glitch in its sound that its take must come through in place.

Usage: three_instance_jam.py APP RELAY ARTEFACT_DIR
Exits 0 when every check holds, 77 (skipped) when there is no sound server, 1 otherwise."""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy

import clicks
from band import Instance, Relay, add_musician_devices, device_setup, pactl
from desktop import Failure, PrivateDisplay, count_near, die_with_parent, has_text, read_clipboard, read_text, wait_for

JAM_SECONDS = 20
STEP_TIMEOUT = 60
STALL_SECONDS = 0.05  # how long one musician's process is stopped mid-jam
CLICK_TOLERANCE = 0.001  # how far any click of a take may lie from where its first click lies
# A glitch in the sound loses what it would have played instead of moving the rest: a click that
# fell into one is missing from the take. More than this share missing is a fault.
MISSING_CLICKS = 0.2

BACKGROUND = (0x14, 0x17, 0x1C)
ACCENT = (0x4F, 0xA3, 0xFF)
OK_GREEN = (0x5F, 0xD0, 0x68)

# Positions inside the 1400 x 900 windows, from the views' layouts.
START_HOST, START_JOIN = (504, 495), (896, 495)
MENU_CONNECT, MENU_SETTINGS = (57, 25), (140, 25)
MENU_FIRST_ITEM, MENU_SECOND_ITEM = (92, 14), (92, 35)  # in the popup menu window
HOST_ADD_SONG = (101, 867)
HOST_SONG_ROW = (100, 142)
HOST_PREPARE, HOST_START, HOST_STOP, HOST_RECORD = (471, 146), (592, 146), (708, 146), (790, 146)
HOST_COPY_CODE = (1326, 66)
HOST_COPY_CODE_BOX = (1282, 55, 88, 22)
HOST_MUSICIAN_ROWS = [(1055, 130 + 26 * row, 328, 26) for row in range(2)]
HOST_COUNTDOWN_BOX = (626, 480, 200, 150)
HOST_CHAT_INPUT = (1180, 695)
HOST_CHAT_LOG = (1060, 310)
HOST_CHAT_LOG_BOX = (1055, 304, 326, 370)
MUSICIAN_SONG_ROW = (56, 144)
MUSICIAN_SONG_COUNT_BOX = (300, 132, 68, 24)
MUSICIAN_DOWNLOAD = (103, 473)
MUSICIAN_STATUS_BOX = (168, 52, 500, 30)
MUSICIAN_COUNTDOWN_BOX = (608, 430, 200, 150)
MUSICIAN_INPUT_METER_BOX = (456, 866, 570, 10)
MUSICIAN_CHAT_INPUT = (1170, 853)
MUSICIAN_CHAT_LOG = (1060, 140)
MUSICIAN_CHAT_LOG_BOX = (1046, 130, 334, 700)
# The dialogs, in their own windows.
CHOOSER_PATH, CHOOSER_FIRST_FILE, CHOOSER_SECOND_FILE, CHOOSER_OPEN = (271, 61), (100, 94), (100, 116), (543, 475)
SONG_NAME_FIELD = (175, 101)
ROOM_CODE_FIELD = (182, 184)


class JamTest:
    def __init__(self, app, relay_path, artefacts):
        self.app, self.relay_path, self.artefacts = app, relay_path, artefacts
        self.root = tempfile.mkdtemp(prefix="tambrel-jam-")
        self.started = time.monotonic()
        self.instances = []
        self.relay = self.desktop = self.cable_recorder = None
        self.reported_latency = {}  # seconds, by musician, as their Audio pages report it
        self.modules = []  # loaded on the shared sound server; unloaded at the end for the tests after

    # ---------------------------------------------------------------- set-up
    def set_up(self):
        os.makedirs(self.artefacts, exist_ok=True)
        for old in glob.glob(os.path.join(self.artefacts, "*")):
            os.remove(old) if os.path.isfile(old) else shutil.rmtree(old)
        self.stems = os.path.join(self.root, "stems")
        os.makedirs(self.stems)
        clicks.make_stems(self.stems)

        self.desktop = PrivateDisplay(os.path.join(self.artefacts, "xvfb.log"))
        self.relay = Relay(self.relay_path, os.path.join(self.artefacts, "relay.log"))
        relay_address = "127.0.0.1:%d" % self.relay.port

        # The musicians' streams go to a sink nobody hears: on one sound server the cable is the host's.
        self.modules.append(pactl("load-module", "module-null-sink", "sink_name=band_stream",
                                  "sink_properties='device.description=\"Band Stream\"'"))
        self.host = self.start("host", {"relayAddress": relay_address, "hostName": "Hostess"}, None, 0)
        self.musicians = []
        for index, (name, tag, description) in enumerate((("Alice", "band1", "Band One"),
                                                          ("Bruno", "band2", "Band Two"))):
            devices = add_musician_devices(tag, description, self.modules)
            settings = {"relayAddress": relay_address, "musicianName": name, "autoReceiveRecordings": True,
                        "streamOutDevice": "Band Stream"}
            self.musicians.append(self.start(name.lower(), settings, device_setup(*devices), 1400 * (index + 1)))
            self.musicians[-1].display_name = name
        self.shoot("start")

    def start(self, name, settings, device_xml, x):
        instance = Instance(name, self.app, self.root, self.desktop, settings, device_xml)
        self.instances.append(instance)
        instance.find_window(x)
        wait_for(name + "'s start screen", lambda: count_near(instance.window.pixels(), (320, 320, 760, 66),
                                                               (0xFF, 0xC9, 0x4D)) > 200, STEP_TIMEOUT)
        return instance

    def step(self, text):
        print("[%6.1f s] %s" % (time.monotonic() - self.started, text), flush=True)

    def shoot(self, name):
        for instance in self.instances:
            if instance.process.poll() is None:
                instance.window.screenshot(os.path.join(self.artefacts, "%s-%s.png" % (name, instance.name)))

    # ---------------------------------------------------------------- the flow
    def choose_roles(self):
        self.step("choosing the roles")
        self.host.window.click(*START_HOST)
        for musician in self.musicians:
            musician.window.click(*START_JOIN)
        for instance in self.instances:
            wait_for(instance.name + "'s view", lambda: tuple(instance.window.pixels()[600, 8]) == BACKGROUND,
                     STEP_TIMEOUT)

    def add_song(self):
        self.step("the host adds the song")
        window = self.host.window
        window.click(*HOST_ADD_SONG)
        chooser = self.host.dialog(r"Choose the audio files \(stems\) for the song")
        chooser.click(*CHOOSER_PATH)
        chooser.key("ctrl+a")
        chooser.type(self.stems)
        chooser.key("Return")
        time.sleep(1)
        chooser.click(*CHOOSER_FIRST_FILE)
        chooser.shift_click(*CHOOSER_SECOND_FILE)
        chooser.click(*CHOOSER_OPEN)
        name = self.host.dialog("Add song")
        name.click(*SONG_NAME_FIELD)
        name.key("ctrl+a")
        name.type("Click Song")
        name.key("Return")
        wait_for("the song in the host's library",
                 lambda: has_text(window.pixels(), (20, 130, 360, 26)), STEP_TIMEOUT)

    def open_room(self):
        self.step("the host opens a relay room")
        window = self.host.window
        window.click(*MENU_CONNECT)
        self.host.dialog("menu").click(*MENU_SECOND_ITEM)
        self.host.dialog("Host Tambrel Server").key("Return")
        wait_for("the Copy code button", lambda: count_near(window.pixels(), HOST_COPY_CODE_BOX, BACKGROUND, 20) < 200,
                 STEP_TIMEOUT)
        window.click(*HOST_COPY_CODE)
        self.room = read_clipboard(self.desktop.x).strip()
        relay_log = open(os.path.join(self.artefacts, "relay.log")).read()
        if len(self.room) != 10 or ("room %s opened" % self.room) not in relay_log:
            raise Failure("the copied room code %r is not the relay's room (%s)" % (self.room, relay_log.strip()))
        self.step("room code " + self.room)

    def join(self):
        for row, musician in enumerate(self.musicians):
            self.step(musician.display_name + " joins the room")
            musician.window.click(*MENU_CONNECT)
            musician.dialog("menu").click(*MENU_SECOND_ITEM)
            dialog = musician.dialog("Connect via Tambrel Server")
            dialog.click(*ROOM_CODE_FIELD)
            self.host.window.click(*HOST_COPY_CODE)  # the code goes over the clipboard, as a user passes it on
            dialog.click(*ROOM_CODE_FIELD)
            dialog.key("ctrl+v")
            dialog.key("Return")
            wait_for(musician.display_name + " in the host's musicians list",
                     lambda: has_text(self.host.window.pixels(), HOST_MUSICIAN_ROWS[row]), STEP_TIMEOUT)
            wait_for(musician.display_name + "'s header saying connected",
                     lambda: count_near(musician.window.pixels(), MUSICIAN_STATUS_BOX, OK_GREEN, 40) > 50,
                     STEP_TIMEOUT)

    def download(self):
        for musician in self.musicians:
            self.step(musician.display_name + " downloads the stems")
            musician.window.click(*MUSICIAN_SONG_ROW)
            musician.window.click(*MUSICIAN_DOWNLOAD)
        for musician in self.musicians:
            wait_for(musician.display_name + "'s song shown complete (2/2 in green)",
                     lambda: count_near(musician.window.pixels(), MUSICIAN_SONG_COUNT_BOX, OK_GREEN, 40) > 20,
                     STEP_TIMEOUT)

    def read_latencies(self):
        """The latency each musician's Audio page reports, read off the page."""
        pattern = re.compile(r"Reported latency \(in\+out\): *(\d+) samples *= *([\d.]+) *ms")
        for musician in self.musicians:
            musician.window.click(*MENU_SETTINGS)
            musician.dialog("menu").click(*MENU_FIRST_ITEM)
            page = musician.dialog("Audio - Tambrel")
            shot = os.path.join(self.artefacts, "audio-page-%s.png" % musician.name)

            def reported():
                page.screenshot(shot)
                return pattern.search(read_text(shot))
            found = wait_for(musician.display_name + "'s reported latency on its Audio page", reported, STEP_TIMEOUT,
                             interval=1)
            self.reported_latency[musician.display_name] = float(found.group(2)) / 1000.0
            self.step("%s's Audio page: reported latency %s samples = %s ms" %
                      (musician.display_name, found.group(1), found.group(2)))
            page.close_as_window_manager()
            wait_for("the Audio window to close", lambda: not musician.windows_titled("Audio - Tambrel"), STEP_TIMEOUT)

    def prepare(self):
        self.step("the host prepares the jam")
        window = self.host.window
        window.click(*HOST_SONG_ROW)
        window.click(*HOST_PREPARE)
        wait_for("both musicians ready (green in the musicians list)",
                 lambda: all(count_near(window.pixels(), box, OK_GREEN, 40) > 20 for box in HOST_MUSICIAN_ROWS),
                 STEP_TIMEOUT)

    def recordings(self):
        return sorted(glob.glob(os.path.join(self.host.data, "recordings", "*")))

    def run_jam(self):
        self.step("the host records and starts the jam")
        window = self.host.window
        before = self.recordings()
        window.click(*HOST_RECORD)
        cable = os.path.join(self.artefacts, "cable-output.wav")
        self.cable_recorder = subprocess.Popen(["parec", "-d", "cable_out", "--file-format=wav", "--rate=48000",
                                                "--channels=2", cable], preexec_fn=die_with_parent)
        window.click(*HOST_START)
        # Each window's count-in is checked on its own: the count-in lasts a few seconds, and on a
        # loaded machine one look at all three windows can take longer than the moment they share.
        boxes = [(window, HOST_COUNTDOWN_BOX)] + [(m.window, MUSICIAN_COUNTDOWN_BOX) for m in self.musicians]
        counted_in = set()

        def every_window_counted_in():
            for i, (shown, box) in enumerate(boxes):
                if i not in counted_in and count_near(shown.pixels(), box, ACCENT, 30) > 150:
                    counted_in.add(i)
            return len(counted_in) == len(boxes)
        wait_for("the countdown in every window", every_window_counted_in, STEP_TIMEOUT, interval=0.05)
        self.shoot("countdown")
        folder = wait_for("the recording folder", lambda: [f for f in self.recordings() if f not in before],
                          STEP_TIMEOUT)[0]
        host_take = wait_for("the host's take file", lambda: glob.glob(os.path.join(folder, "take_Hostess*.wav")),
                             STEP_TIMEOUT)[0]
        self.step("countdown shown; recording into " + folder)

        # The host's take grows as the host plays the jam: 2 channels of 24 bits.
        def played():
            return (os.path.getsize(host_take) - 44) / (6.0 * clicks.RATE)
        wait_for("8 s of the jam", lambda: played() >= 8, STEP_TIMEOUT + 20)
        self.stall(self.musicians[0])
        self.shoot("jam")
        wait_for("%d s of the jam" % JAM_SECONDS, lambda: played() >= JAM_SECONDS, STEP_TIMEOUT + 20)
        self.step("the host stops the jam")
        window.click(*HOST_STOP)
        wait_for("meta.json of the recording", lambda: os.path.exists(os.path.join(folder, "meta.json")),
                 STEP_TIMEOUT)
        time.sleep(1)
        self.cable_recorder.terminate()
        self.cable_recorder.wait(timeout=20)
        self.jam_folder = folder
        shutil.copytree(folder, os.path.join(self.artefacts, "recording"))

    def stall(self, musician):
        """Stops the musician's process for a moment, as a busy machine holds it up: its sound
        underruns and its input piles up."""
        self.step("%s's process is stopped for %d ms" % (musician.display_name, 1000 * STALL_SECONDS))
        os.kill(musician.pid, signal.SIGSTOP)
        try:
            time.sleep(STALL_SECONDS)
        finally:
            os.kill(musician.pid, signal.SIGCONT)

    def chat(self):
        lines = {self.host: "hello from the host"}
        for musician in self.musicians:
            lines[musician] = "%s says hi" % musician.display_name
        for instance, line in lines.items():
            self.step("chat line typed in %s's window" % instance.name)
            position = HOST_CHAT_INPUT if instance is self.host else MUSICIAN_CHAT_INPUT
            instance.window.click(*position)
            instance.window.type(line)
            instance.window.key("Return")
            time.sleep(0.5)
        for instance in self.instances:
            log_position = HOST_CHAT_LOG if instance is self.host else MUSICIAN_CHAT_LOG

            def all_lines():
                instance.window.click(*log_position)
                instance.window.key("ctrl+a", "ctrl+c")
                text = read_clipboard(self.desktop.x)
                return text if all(line in text for line in lines.values()) else None
            text = wait_for("every chat line in %s's chat" % instance.name, all_lines, STEP_TIMEOUT, interval=1)
            self.step("%s's chat: %s" % (instance.name, " | ".join(text.splitlines())))
        self.shoot("chat")

    # ---------------------------------------------------------------- checks
    def check_recording(self):
        self.step("checking the recording")
        meta = json.load(open(os.path.join(self.jam_folder, "meta.json")))
        files = {track["file"]: track for track in meta["tracks"]}
        kinds = sorted(track["kind"] for track in meta["tracks"])
        expected_kinds = ["host", "musician", "musician", "stem", "stem"]
        if kinds != expected_kinds:
            raise Failure("meta.json lists %s, not %s" % (kinds, expected_kinds))
        for name in files:
            if not os.path.isfile(os.path.join(self.jam_folder, name)):
                raise Failure("meta.json lists %s, which is not in the folder" % name)

        length = meta["lengthSamples"] / float(meta["sampleRate"])
        stem_name = [f for f, t in files.items() if t["kind"] == "stem" and "Click" in t["name"]][0]
        stem, rate = clicks.read_wav(os.path.join(self.jam_folder, stem_name))
        expected = clicks.click_times(length - 0.1)
        stem_offsets = clicks.match(clicks.onsets(stem, rate, 0.3), expected, 0.001)
        if numpy.isnan(stem_offsets).any():
            raise Failure("the recorded click stem does not hold the clicks where sox put them")

        takes = {}
        for name, track in files.items():
            if track["kind"] != "musician":
                continue
            samples, rate = clicks.read_wav(os.path.join(self.jam_folder, name))
            offsets = clicks.match(clicks.onsets(samples, rate, 0.3), expected)
            takes[track["name"]] = offsets
            found = offsets[~numpy.isnan(offsets)]
            self.step("%s's take: %d of %d clicks found, offset from the stem's clicks: median %.3f ms, "
                      "min %.3f ms, max %.3f ms" % (track["name"], found.size, offsets.size,
                                                    1000 * numpy.median(found) if found.size else numpy.nan,
                                                    1000 * found.min() if found.size else numpy.nan,
                                                    1000 * found.max() if found.size else numpy.nan))
        problems = []
        for name, offsets in takes.items():
            problems += self.take_problems(name, offsets, expected)
        names = sorted(takes)
        between = numpy.abs(takes[names[0]] - takes[names[1]])
        self.step("the two takes' clicks differ by at most %.3f ms (over the clicks both hold)" %
                  (1000 * numpy.nanmax(between) if not numpy.isnan(between).all() else numpy.nan))
        if numpy.isnan(between).all() or numpy.nanmax(between) > 0.001:
            problems.append("the two takes' clicks do not agree within 1 ms")
        if problems:
            raise Failure("; ".join(problems))

    def take_problems(self, name, offsets, expected):
        """Every click of the take where the first one lies (a glitch must not move the rest), only
        those that fell into a glitch missing, and none beyond the latency the Audio page reports."""
        problems = []
        present = numpy.flatnonzero(~numpy.isnan(offsets))
        missing = offsets.size - present.size
        if missing > MISSING_CLICKS * offsets.size:
            first = "%.2f s" % expected[present[0]] if present.size else "nowhere"
            problems.append("%s's take lacks %d of the %d clicks (the first one present is at %s)" %
                            (name, missing, offsets.size, first))
        if not present.size:
            return problems
        lag = offsets[present[0]]
        deviation = numpy.abs(offsets[present] - lag)
        worst = int(numpy.argmax(deviation))
        self.step("%s's take: first click's lag %.3f ms, largest deviation of a click from it %.3f ms (at %.2f s)" %
                  (name, 1000 * lag, 1000 * deviation[worst], expected[present[worst]]))
        if deviation[worst] > CLICK_TOLERANCE:
            moved = numpy.flatnonzero(deviation > CLICK_TOLERANCE)
            problems.append("%s's take moves: %d clicks lie more than %.2f ms from where its first one lies, the "
                            "first of them at %.2f s by %.3f ms" %
                            (name, moved.size, 1000 * CLICK_TOLERANCE, expected[present[moved[0]]],
                             1000 * (offsets[present[moved[0]]] - lag)))
        latency = self.reported_latency[name]
        farthest = numpy.abs(offsets[present]).max()
        if not farthest <= latency:
            problems.append("%s's clicks are up to %.2f ms from the stem's, beyond the %.2f ms latency its "
                            "audio page reports" % (name, 1000 * farthest, 1000 * latency))
        return problems

    def check_cable(self):
        self.step("checking what CABLE Output carried")
        samples, rate = clicks.read_wav(os.path.join(self.artefacts, "cable-output.wav"))
        found = clicks.onsets(samples, rate, 0.4)
        self.step("CABLE Output: %.1f s recorded, %d clicks heard" % (len(samples) / float(rate), found.size))
        if found.size < JAM_SECONDS:
            raise Failure("CABLE Output carried %d clicks during the jam, fewer than its %d s" %
                          (found.size, JAM_SECONDS))
        spacing = numpy.diff(found)
        regular = numpy.abs(spacing - clicks.CLICK_SPACING) < 0.005
        if regular.mean() < 0.8:
            raise Failure("the clicks on CABLE Output are not the song's beat: spacings %s" % spacing[:10])

    def check_recording_offer(self):
        """The host offers each finished recording to the musicians, who take it automatically here:
        every file of the recording must arrive byte-identical somewhere in each musician's HOME."""
        names = sorted(os.listdir(self.jam_folder))
        for musician in self.musicians:
            def arrived():
                for root, _, files in os.walk(musician.home):
                    if all(name in files for name in names):
                        same = all(open(os.path.join(root, n), "rb").read() ==
                                   open(os.path.join(self.jam_folder, n), "rb").read() for n in names)
                        if same:
                            return root
                return None
            folder = wait_for("the recording, byte-identical, in %s's HOME" % musician.name, arrived, STEP_TIMEOUT)
            self.step("%s received the recording in %s" % (musician.name, folder))

    def close_host_mid_jam(self):
        """A second jam, recorded, and the host's window closed while it runs: the program ends with
        status 0 and leaves a complete take."""
        self.step("a second jam; the host's window is closed while it runs")
        window = self.host.window
        window.click(*HOST_PREPARE)
        wait_for("both musicians ready again",
                 lambda: all(count_near(window.pixels(), box, OK_GREEN, 40) > 20 for box in HOST_MUSICIAN_ROWS),
                 STEP_TIMEOUT)
        before = self.recordings()
        window.click(*HOST_START)
        folder = wait_for("the second recording folder", lambda: [f for f in self.recordings() if f not in before],
                          STEP_TIMEOUT)[0]
        host_take = wait_for("the host's take file", lambda: glob.glob(os.path.join(folder, "take_Hostess*.wav")),
                             STEP_TIMEOUT)[0]
        wait_for("5 s of the second jam", lambda: (os.path.getsize(host_take) - 44) / (6.0 * clicks.RATE) >= 5,
                 STEP_TIMEOUT + 20)
        self.shoot("closing")
        self.close(self.host)
        self.check_complete(folder)

    def check_complete(self, folder):
        if not os.path.exists(os.path.join(folder, "meta.json")):
            raise Failure("the recording of the closed jam has no meta.json: " + str(os.listdir(folder)))
        meta = json.load(open(os.path.join(folder, "meta.json")))
        lengths = {}
        for track in meta["tracks"]:
            samples, _ = clicks.read_wav(os.path.join(folder, track["file"]))
            lengths[track["file"]] = len(samples)
        self.step("the closed jam's recording: %d samples in meta.json, files %s" % (meta["lengthSamples"], lengths))
        if len(meta["tracks"]) != 5 or any(n != meta["lengthSamples"] for n in lengths.values()):
            raise Failure("the closed jam's recording is not complete")

    def close(self, instance):
        self.step("closing %s's window as a window manager asks" % instance.name)
        instance.window.close_as_window_manager()
        status = instance.wait_exit(STEP_TIMEOUT)
        if status is None:
            raise Failure("%s did not end after the close request" % instance.name)
        if status != 0:
            raise Failure("%s ended with status %s; see its log in the artefacts" % (instance.name, status))

    def tear_down(self):
        if self.cable_recorder is not None and self.cable_recorder.poll() is None:
            self.cable_recorder.kill()
        for instance in self.instances:
            instance.kill()
            if os.path.exists(instance.log_path):
                shutil.copy(instance.log_path, self.artefacts)
        for module in reversed(self.modules):
            subprocess.run(["pactl", "unload-module", module], capture_output=True, timeout=30)
        if self.relay is not None:
            self.relay.stop()
        if self.desktop is not None:
            self.desktop.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def run(self):

        self.set_up()
        self.choose_roles()
        self.add_song()
        self.open_room()
        self.join()
        self.download()
        self.read_latencies()
        self.prepare()
        self.run_jam()
        self.chat()
        self.check_recording_offer()
        self.close_host_mid_jam()
        for musician in self.musicians:
            self.close(musician)
        problems = []
        for check in (self.check_cable, self.check_recording):
            try:
                check()
            except Failure as failure:
                problems.append(str(failure))
        if problems:
            raise Failure("; ".join(problems))


def sound_server_answers():
    if not os.environ.get("PULSE_SERVER"):
        return False
    return subprocess.run(["pactl", "info"], capture_output=True, timeout=30).returncode == 0


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    if not sound_server_answers():
        print("SKIPPED: no PulseAudio daemon (PULSE_SERVER); run under scripts/with-test-services.sh")
        return 77
    test = JamTest(*[os.path.abspath(arg) for arg in sys.argv[1:]])
    try:
        test.run()
    except Failure as failure:
        test.step("FAILED: %s" % failure)
        test.shoot("failure")
        return 1
    finally:
        test.tear_down()
        test.step("artefacts in " + test.artefacts)
    test.step("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
