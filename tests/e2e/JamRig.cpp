/*
 * Runs a host and its musicians on virtual devices that one driver thread steps together, so
 * sample positions can be checked exactly. Each musician's input is computed from the device
 * frame, goes through its engine to its connection, and comes back through the server into the
 * host's mix engine. The calls build on each other: connect, runSoundcheck, runJam, then finish.
 * The caller waits by pumping messages while the driver runs, and stepMutex keeps a musician's jam
 * start from falling inside a step.
 */
#include "JamRig.h"

#include <cmath>

#include "audio/EngineTestRig.h"
#include "net/wire/MessageType.h"
#include "support/TestEnvironment.h"

namespace tambrel::test
{
namespace
{
// Above any frame a device reaches here, so until go arrives each frame counts as before the jam
// and none is the click.
constexpr juce::int64 never = std::numeric_limits<juce::int64>::max() / 2;
constexpr int stepsPerSecond = 100;
constexpr double toneHz = 330.0;
constexpr float clickLevel = 0.8f;

VirtualDeviceSettings deviceFor (const juce::String& name, double rate, int inputLatency, int outputLatency)
{
    auto s = fixedDevice (rate, (int) rate / stepsPerSecond);
    s.name = name;
    s.numInputChannels = 1;
    s.inputLatency = inputLatency;
    s.outputLatency = outputLatency;
    return s;
}
} // namespace

// One musician's end of the rig. Callbacks keep raw pointers to it, so it lives behind a
// unique_ptr and its address holds when the pointer moves into sides.
struct JamRig::Side
{
    Musician spec;
    corvala::HostConnection connection;
    // Declared after connection and so destroyed before it, because the engine's block callbacks
    // hold a reference to the connection.
    std::unique_ptr<corvala::PlayCaptureEngine> engine;
    VirtualAudioDevice* device = nullptr;
    std::atomic<juce::int64> jamStart{ never }, clickFrame{ never };
    juce::String hostName, failure;
    int offset = 0;
    mutable std::mutex callbacksMutex;
    std::vector<std::pair<juce::int64, double>> callbacks;

    /** Before its jam the musician plays a tone (the soundcheck); in the jam only its click. */
    float input (juce::int64 frame) const
    {
        // The click is a single frame, so the loudest sample of a take marks one exact position.
        if (frame == clickFrame.load())
            return clickLevel;
        // The phase comes from the absolute frame and the device's own rate, so the tone is 330 Hz
        // on each device and runs on smoothly across blocks.
        if (frame < jamStart.load())
            return 0.3f *
                   (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * (double) frame / spec.deviceRate);
        return 0.0f;
    }
};

JamRig::JamRig (Setup s) : setup (std::move (s))
{
    corvala::HostMixEngine::Options options;
    const auto hostSettings = deviceFor ("Host Device", 48000.0, 0, 0);
    options.deviceTypes = [hostSettings] (juce::OwnedArray<juce::AudioIODeviceType>& types)
    { types.add (new VirtualAudioDeviceType ({ hostSettings })); };
    // The host engine's time advances with the steps, not with the wall clock, so its timing stays
    // in proportion to the audio at any speed.
    options.clock = [this] { return virtualMs.load(); };
    host = std::make_unique<corvala::HostMixEngine> (options);
    host->openAudioDevice();
    hostDevice = getVirtualDevice (host->deviceManager);

    server.setHostName ("Host");
    server.onJamAudio = [this] (const juce::String& name, juce::int64 position, const juce::int16* samples, int count)
    {
        // The name ties the audio to a musician, so it has to match the names given to prepareJam
        // in runSoundcheck.
        host->pushMusicianAudio (name, position, samples, count);
        const std::lock_guard<std::mutex> lock (arrivalsMutex);
        arrivals[name].push_back ({ position, count, nowMs() });
    };
    server.onMonitorAudio = [this] (const juce::String& name, juce::int64 position, const juce::int16* samples,
                                    int count) { host->pushMusicianSoundcheckAudio (name, position, samples, count); };

    for (const auto& m : setup.musicians)
    {
        auto side = std::make_unique<Side>();
        side->spec = m;
        corvala::PlayCaptureEngine::Options engineOptions;
        const auto settings = deviceFor (m.name + " Device", m.deviceRate, m.inputLatency, m.outputLatency);
        engineOptions.deviceTypes = [settings] (juce::OwnedArray<juce::AudioIODeviceType>& types)
        { types.add (new VirtualAudioDeviceType ({ settings })); };
        side->engine = std::make_unique<corvala::PlayCaptureEngine> (engineOptions);
        side->engine->openAudioDevice();
        side->device = getVirtualDevice (side->engine->deviceManager);
        if (side->device != nullptr)
        {
            auto* raw = side.get();
            side->device->setInputSignal ([raw] (int channel, juce::int64 frame)
                                          { return channel == 0 ? raw->input (frame) : 0.0f; });
        }

        // The view's part: blocks go straight from the sender thread to the connection.
        auto& connection = side->connection;
        side->engine->onJamBlock = [&connection] (juce::int64 position, const float* samples, int count)
        { connection.sendJamAudio (position, samples, count); };
        side->engine->onMonitorBlock = [&connection] (juce::int64 position, const float* samples, int count)
        { connection.sendMonitorAudio (position, samples, count); };
        auto* raw = side.get();
        side->connection.onConnected = [raw] (const juce::String& name) { raw->hostName = name; };
        side->connection.onDisconnected = [raw] (const juce::String& reason) { raw->failure = reason; };
        side->connection.onJamGo = [this, raw] (const juce::var&) { startMusicianJam (*raw); };
        sides.push_back (std::move (side));
    }
}

JamRig::~JamRig()
{
    // The driver goes first because step() uses the devices. The engines stop before their
    // connections close, and the relay link closes before the server it refers to.
    stopDriver();
    for (auto& side : sides)
    {
        side->engine->stopJam();
        side->engine->stopMonitor();
        side->connection.disconnect();
    }
    if (relayLink != nullptr)
        relayLink->close();
    server.stop();
    host->stopAndClose();
}

double JamRig::nowMs() const
{
    // Zero is the construction of the rig, so time spent connecting counts too.
    return juce::Time::getMillisecondCounterHiRes() - startMs;
}

bool JamRig::connect (juce::String& error)
{
    if (hostDevice == nullptr)
    {
        error = "no host device";
        return false;
    }

    // Stays empty without a relay, and so also selects how the musicians connect below.
    juce::String code;
    if (setup.relayPort != 0)
    {
        server.startRelayMode();
        relayLink = std::make_unique<corvala::RelayLink> (server);
        relayLink->onRoomOpened = [&code] (const juce::String& c) { code = c; };
        relayLink->onError = [&error] (const juce::String& e) { error = e; };
        relayLink->openRoom ("127.0.0.1", setup.relayPort, "Host");
        if (!pumpUntil ([&] { return code.isNotEmpty() || error.isNotEmpty(); }) || code.isEmpty())
        {
            error = "no relay room: " + error;
            return false;
        }
    }
    else if (!server.start (0, error))
    {
        return false;
    }

    for (auto& side : sides)
    {
        if (side->device == nullptr)
        {
            error = "no device for " + side->spec.name;
            return false;
        }
        // The direct server was started on port 0, so the port in use has to be asked for.
        const auto started =
            code.isNotEmpty() ? side->connection.connectViaRelay ("127.0.0.1", setup.relayPort, code, side->spec.name)
                              : side->connection.connect ("127.0.0.1", server.listeningPort(), side->spec.name);
        auto* raw = side.get();
        // The wait ends on success, on a disconnect or on a timeout; after a timeout the failure
        // text is empty.
        if (!started || !pumpUntil ([raw] { return raw->hostName.isNotEmpty() || raw->failure.isNotEmpty(); }) ||
            raw->hostName.isEmpty())
        {
            error = side->spec.name + " did not sign in: " + raw->failure;
            return false;
        }

        // The musician's song: silent backing decoded at its device's rate.
        auto backing = stems (makeStem ("Backing", 2, (int) (setup.songSeconds * side->spec.deviceRate)));
        auto song = songAt (setup.songRate);
        song.id = "e2esong";
        if (!side->engine->loadStems (song, backing, error))
            return false;
    }
    return true;
}

//==============================================================================
void JamRig::startDriver()
{
    // Each driveUntil call comes through here, so a driver that is already running is kept.
    if (driver.joinable())
        return;
    driverStop = false;
    driver = std::thread (
        [this]
        {
            juce::Thread::setCurrentThreadName ("jam-driver");
            while (!driverStop.load())
            {
                step();
                // Never ahead of `speed` times real time, so the network keeps its real share.
                while (!driverStop.load() && (double) stepsRun.load() * 1000.0 / stepsPerSecond > nowMs() * setup.speed)
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
}

void JamRig::stopDriver()
{
    // Can be called again, as finish() and then the destructor do: after the join the thread is no
    // longer joinable.
    driverStop = true;
    if (driver.joinable())
        driver.join();
}

void JamRig::step()
{
    // Held for the whole step, so whoever takes it sees all devices at the same block boundary.
    const std::lock_guard<std::mutex> lock (stepMutex);
    hostDevice->process (1);
    for (auto& side : sides)
    {
        const auto callbackMs = nowMs();
        side->device->process (1);
        const std::lock_guard<std::mutex> callbacksLock (side->callbacksMutex);
        side->callbacks.emplace_back (side->device->getFramePosition(), callbackMs);
    }
    ++stepsRun;
    virtualMs += 1000 / stepsPerSecond;
}

double JamRig::audioSeconds() const
{
    return (double) stepsRun.load() / stepsPerSecond;
}

bool JamRig::driveUntil (const std::function<bool()>& condition, double maxAudioSeconds)
{
    startDriver();
    // Counted from the audio already run, so each call gets its full allowance. The driver keeps
    // running after the return.
    const auto limit = audioSeconds() + maxAudioSeconds;
    // Generous in real time: the audio-time limit is what ends a jam that goes wrong.
    pumpUntil ([&] { return condition() || audioSeconds() > limit; }, 600000);
    return condition();
}

//==============================================================================
bool JamRig::runSoundcheck (juce::String& error)
{
    juce::StringArray names;
    for (auto& side : sides)
        names.add (side->spec.name);

    auto backing = stems (makeStem ("Backing", 2, (int) (setup.songSeconds * setup.songRate)));
    if (!host->prepareJam (songAt (setup.songRate), backing, names, 3.0, error))
        return false;

    for (auto& side : sides)
        if (!side->engine->startMonitor (error))
            return false;

    // The host hears the musicians' tones live.
    hostDevice->clearRecordedOutput();
    const auto heard = driveUntil (
        [this]
        {
            // The tone peaks at 0.3, so 0.1 is passed only once a musician's signal really
            // arrives. One quiet musician keeps the wait going.
            for (const auto& name : host->getMusicianIds())
                if (host->getMusicianLevel (name) < 0.1f)
                    return false;
            return true;
        },
        10.0);
    if (!heard)
        error = "the soundcheck was not heard";
    return heard;
}

void JamRig::startMusicianJam (Side& side)
{
    // Between two device blocks, so the jam's first frame is known exactly.
    const std::lock_guard<std::mutex> lock (stepMutex);
    juce::String error;
    if (!side.engine->startJam (error))
    {
        side.failure = error;
        return;
    }
    const auto start = side.device->getFramePosition();
    side.offset = side.engine->getLatencyOffset();
    // No block can run before the lock is released, so the tone ends exactly at the jam's first
    // frame.
    side.jamStart = start;

    // The musician hears song sample clickAt after its output latency and plays at once; the
    // click reaches the callback after the input latency.
    const auto heard = (juce::int64) std::llround ((double) side.spec.clickAt * side.spec.deviceRate / setup.songRate);
    // With the click at song sample 96000 of a 48 kHz song, a 44.1 kHz device hears it at 88200;
    // latencies of 1323 and 441 put the click 89964 frames after the start.
    side.clickFrame = start + heard + side.spec.outputLatency + side.spec.inputLatency;
}

bool JamRig::runJam (double extraSeconds, juce::String& error)
{
    // While the devices run, as on a real evening: the soundcheck may be rendering.
    host->startJam (true);
    server.broadcast ((juce::uint16) corvala::MessageType::jamCountdown, juce::JSON::parse ("{\"seconds\": 3}"));
    server.broadcast ((juce::uint16) corvala::MessageType::jamGo, juce::JSON::parse ("{\"jamId\": \"e2e\"}"));

    juce::int64 lastClick = 0;
    for (const auto& side : sides)
        lastClick = juce::jmax (lastClick, side->spec.clickAt);
    // In song samples: a last click at 96000 and 0.5 extra seconds at 48 kHz give 120000.
    const auto target = lastClick + (juce::int64) (extraSeconds * setup.songRate);

    const auto ok =
        driveUntil ([this, target] { return host->getJamPositionSamples() > target; }, setup.songSeconds + 20.0);
    // A musician's failure fails the run even if the host reached the target. Error must come in
    // empty, as any text in it makes the result false.
    for (const auto& side : sides)
        if (side->failure.isNotEmpty())
            error += side->spec.name + ": " + side->failure + " ";
    if (!ok)
        error += "the host's jam did not reach the clicks (phase " + juce::String ((int) host->getPhase()) + ")";
    return ok && error.isEmpty();
}

juce::File JamRig::finish()
{
    // No device may advance while the engines stop. The folder is read before the host closes, and
    // the wait lets the takes be written before the caller opens them.
    stopDriver();
    for (auto& side : sides)
        side->engine->stopJam();
    const auto folder = host->getJamRecordingFolder();
    host->stopAndClose();
    host->waitForRecordings (30000);
    return folder;
}

//==============================================================================
std::vector<JamRig::Arrival> JamRig::arrivalsOf (const juce::String& name) const
{
    // Returns a copy, since blocks may still be arriving; an unknown name gives an empty list.
    const std::lock_guard<std::mutex> lock (arrivalsMutex);
    const auto found = arrivals.find (name);
    return found != arrivals.end() ? found->second : std::vector<Arrival>{};
}

std::vector<std::pair<juce::int64, double>> JamRig::callbacksOf (int musician) const
{
    const auto& side = *sides[(size_t) musician];
    const std::lock_guard<std::mutex> lock (side.callbacksMutex);
    return side.callbacks;
}

juce::int64 JamRig::jamStartFrame (int musician) const
{
    // Holds the huge start value until the musician has started its jam.
    return sides[(size_t) musician]->jamStart.load();
}

int JamRig::latencyOffset (int musician) const
{
    return sides[(size_t) musician]->offset;
}
} // namespace tambrel::test
