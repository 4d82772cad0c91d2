#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>

#include "audio/HostMixEngine.h"
#include "audio/PlayCaptureEngine.h"
#include "net/HostConnection.h"
#include "net/JamServer.h"
#include "net/RelayLink.h"
#include "support/VirtualAudioDevice.h"

namespace tambrel::test
{
/**
    A whole jam without windows: a host (JamServer and HostMixEngine) and musicians (HostConnection
    and PlayCaptureEngine), each engine on its own virtual device, over loopback directly or through
    a relay room. One driver thread advances every device by the same stretch of audio time, as fast
    as `speed` times real time allows. The test body plays the two views' part on the message thread.
*/
class JamRig
{
public:
    struct Musician
    {
        juce::String name;
        double deviceRate = 48000.0;
        int inputLatency = 0, outputLatency = 0;
        /** The song sample at which the musician plays a click with what it hears. */
        juce::int64 clickAt = 0;
    };

    struct Setup
    {
        double songRate = 48000.0;
        double songSeconds = 8.0;
        std::vector<Musician> musicians;
        int relayPort = 0;  // joins through this relay when not 0
        double speed = 8.0; // at most this many seconds of audio per second
    };

    /** What a musician sends and when, for the benchmark. */
    struct Arrival
    {
        juce::int64 position = 0;
        int count = 0;
        double atMs = 0.0;
    };

    explicit JamRig (Setup setup);
    ~JamRig();

    /** Host up, every musician signed in and its song loaded; false with the reason in error. */
    bool connect (juce::String& error);

    /** Host in soundcheck, musicians monitoring their input (a tone). True once the host plays it. */
    bool runSoundcheck (juce::String& error);

    /** Host starts recording the jam and sends countdown and go; every musician starts its jam on
        go. Runs until the host's jam has played past every click; true when it got there. */
    bool runJam (double extraSeconds, juce::String& error);

    /** Ends the jam on every side and returns the recording folder once the takes are written. */
    juce::File finish();

    /** Audio seconds the driver has run. */
    double audioSeconds() const;

    /** Jam blocks the host received per musician (arrival times measured from the driver's start). */
    std::vector<Arrival> arrivalsOf (const juce::String& name) const;
    /** When each block of a musician's device started: device frame one past the block, and the time. */
    std::vector<std::pair<juce::int64, double>> callbacksOf (int musician) const;
    /** The device frame at which a musician's jam started, and its latency offset. */
    juce::int64 jamStartFrame (int musician) const;
    int latencyOffset (int musician) const;
    double deviceRate (int musician) const { return setup.musicians[(size_t) musician].deviceRate; }
    double songRate() const { return setup.songRate; }

    corvala::HostMixEngine& hostEngine() { return *host; }

private:
    struct Side;

    void startDriver();
    void stopDriver();
    void step();
    void startMusicianJam (Side& side);
    bool driveUntil (const std::function<bool()>& condition, double maxAudioSeconds);
    double nowMs() const;

    Setup setup;
    std::atomic<juce::uint32> virtualMs{ 1000 };
    std::unique_ptr<corvala::HostMixEngine> host;
    VirtualAudioDevice* hostDevice = nullptr;
    corvala::JamServer server;
    std::unique_ptr<corvala::RelayLink> relayLink;
    std::vector<std::unique_ptr<Side>> sides;

    // The driver: every step runs one 10 ms block on each device, holding stepMutex.
    std::mutex stepMutex;
    std::thread driver;
    std::atomic<bool> driverStop{ false };
    std::atomic<juce::int64> stepsRun{ 0 };
    const double startMs = juce::Time::getMillisecondCounterHiRes();

    mutable std::mutex arrivalsMutex;
    std::map<juce::String, std::vector<Arrival>> arrivals;
};
} // namespace tambrel::test
