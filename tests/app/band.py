"""The band's processes for the three-instance test: the sound routing on the private PulseAudio
daemon, the relay server, and the program instances, each with a HOME of its own in which its
settings are written before it starts, as a user would configure it."""
import json
import os
import signal
import subprocess
import time

from desktop import Failure, die_with_parent, Window, wait_for, windows_of

WINDOW_WIDTH, WINDOW_HEIGHT = 1400, 900
START_TIMEOUT = 90


def pactl(*args):
    result = subprocess.run(["pactl"] + list(args), capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise Failure("pactl %s failed: %s" % (" ".join(args), result.stderr.strip()))
    return result.stdout.strip()


def add_musician_devices(tag, description, modules):
    """A null sink as the musician's output and a source on its monitor as its input (the Audio page
    lists no monitors): what it plays comes back as what it records. The modules' indices are added
    to modules for unloading. Returns the two device descriptions."""
    out_name, in_name = description + " Out", description + " In"
    modules.append(pactl("load-module", "module-null-sink", "sink_name=" + tag,
                         "sink_properties='device.description=\"%s\"'" % out_name))
    modules.append(pactl("load-module", "module-remap-source", "source_name=%s_in" % tag, "master=%s.monitor" % tag,
                         "source_properties='device.description=\"%s\"'" % in_name))
    return out_name, in_name


class Relay:
    def __init__(self, path, log_path):
        self.log = open(log_path, "w")
        self.process = subprocess.Popen([path, "--port", "0"], stdout=subprocess.PIPE, stderr=self.log, text=True,
                                        preexec_fn=die_with_parent)
        line = self.process.stdout.readline()
        if "port" not in line:
            raise Failure("the relay did not start: " + line)
        self.port = int(line.split()[-1])

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=20)
        self.log.close()


class Instance:
    """One Tambrel process with its own HOME."""

    def __init__(self, name, app_path, root, desktop, settings, device_xml=None, env=None):
        self.name = name
        self.desktop = desktop
        self.home = os.path.join(root, name)
        self.data = os.path.join(self.home, ".config", "Corvala")
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump(settings, f, indent=2)
        if device_xml is not None:
            for file_name in ("audio_device.xml", "host_audio_device.xml"):
                with open(os.path.join(self.data, file_name), "w") as f:
                    f.write(device_xml)
        self.log_path = os.path.join(root, name + ".log")
        self.log = open(self.log_path, "w")
        environment = dict(os.environ, HOME=self.home)
        environment.update(env or {})
        self.process = subprocess.Popen([app_path], stdout=self.log, stderr=subprocess.STDOUT, env=environment,
                                        cwd=self.home, preexec_fn=die_with_parent)
        self.window = None

    @property
    def pid(self):
        return self.process.pid

    def find_window(self, x):
        ids = wait_for(self.name + "'s window", lambda: windows_of(self.pid, "^Tambrel$"), START_TIMEOUT)
        self.window = Window(self.desktop, ids[0])
        self.window.move(x, 0)
        wait_for(self.name + "'s window at x=%d" % x, lambda: self.window.geometry()[0] == x, 20)
        return self.window

    def dialog(self, title, timeout=20):
        """The window of this process titled title, once it shows."""
        ids = wait_for("the dialog '%s' of %s" % (title, self.name),
                       lambda: windows_of(self.pid, "^%s$" % title), timeout)
        return Window(self.desktop, ids[-1])

    def windows_titled(self, title):
        return windows_of(self.pid, "^%s$" % title)

    def log_text(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.log.close()


def device_setup(output_name, input_name, rate=48000, buffer_size=512):
    """The engine's saved device choice (the file its Audio page writes)."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<DEVICESETUP deviceType="PulseAudio" audioOutputDeviceName="%s" audioInputDeviceName="%s"'
            ' audioDeviceRate="%d" audioDeviceBufferSize="%d"/>\n' % (output_name, input_name, rate, buffer_size))


def wait_until_gone(instances, timeout):
    deadline = time.monotonic() + timeout
    for instance in instances:
        instance.wait_exit(max(0.1, deadline - time.monotonic()))
