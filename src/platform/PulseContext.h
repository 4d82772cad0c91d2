#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace corvala::platform
{
class PulseDeviceScan;

/** One sink or source of the sound server, as the device type needs it. */
struct PulseDeviceInfo
{
    juce::String name;        // the server's own name, used to connect streams
    juce::String description; // the name users see
    int numChannels = 2;
    double sampleRate = 48000.0;
    std::vector<int> channelPositions; // pa_channel_position_t values, one per channel
    juce::StringArray channelNames;
    bool isMonitor = false;
    double latencySeconds = 0.0; // the device's configured latency, 0 when unknown
};

/** What the server offers at one moment: its sinks, its sources and the defaults. */
struct PulseDeviceSnapshot
{
    std::vector<PulseDeviceInfo> sinks;
    std::vector<PulseDeviceInfo> sources;
    juce::String defaultSinkName;
    juce::String defaultSourceName;
};

/**
    The process's one connection to the PulseAudio server (or PipeWire's PulseAudio service):
    a threaded mainloop and a context shared by everything that talks to the server.

    The connection is made on first use and made again after the server went away. Calls into
    libpulse must hold the mainloop lock (ScopedLock); the mainloop thread runs the callbacks with
    that lock held. Never use it from inside a libpulse callback.
*/
class PulseContext
{
public:
    ~PulseContext();

    static PulseContext& getInstance();

    /** Holds the mainloop lock for its lifetime (the lock is recursive). */
    class ScopedLock
    {
    public:
        explicit ScopedLock (PulseContext& owner);
        ~ScopedLock();

    private:
        PulseContext& context;
        JUCE_DECLARE_NON_COPYABLE (ScopedLock)
    };

    /** The connected context, connecting first when needed; nullptr when the server cannot be
        reached. Call with the lock held. A connection waits for the server up to timeoutMs (0: the
        calling thread's requestTimeoutMs); a connection that outlasted an earlier caller's wait is
        waited for again only by a caller that gives a timeout. */
    pa_context* getConnectedContext (int timeoutMs = 0);

    /** The text of the last connection failure (empty after a good connection). */
    juce::String getLastError() const;

    pa_threaded_mainloop* getMainloop() const noexcept { return mainloop; }

    /** Waits (lock held) until done() holds or timeoutMs passes; returns done().

        The wait wakes every waitSliceMs to give up early when the calling juce::Thread has been
        asked to exit. A server that does not answer in time counts as stalled: until it answers
        again (a probe request is sent to notice that), every wait returns at once, so a stopped
        server costs one time-out, not one per call. */
    bool waitUntil (const std::function<bool()>& done, int timeoutMs);

    /** Waits (lock held) for an operation to finish, then releases it; false on time-out or null.
        Without a time-out given, the calling thread's (requestTimeoutMs). */
    bool waitForOperation (pa_operation* operation, int timeoutMs = 0);

    /** How long a caller waits for the server's answer to a request or a connection: the message
        thread briefly (the server answers within milliseconds, and a window must not freeze),
        other threads longer. A connection goes on in the background after that; calls fail at
        once until it is made. */
    static int requestTimeoutMs();

    /** Wakes every thread waiting in the mainloop. Safe from the mainloop thread. */
    void signal();

    /** Lists sinks, sources and defaults; false (and empty) unless the server answered in time. */
    bool querySnapshot (PulseDeviceSnapshot& snapshot);

    enum class Answer
    {
        answered,   ///< the server's lists, as of now
        late,       ///< connected, but no answer in time: the lists of its last answer (empty before one)
        unreachable ///< no server: no devices
    };

    /** Lists sinks, sources and defaults, telling a server that is only slow from one that is gone.
        A late answer is still taken when it comes, for the next call. Until the server's first
        answer there are no last lists to give: that listing waits up to firstListingTimeoutMs, on
        the message thread too. */
    Answer queryDevices (PulseDeviceSnapshot& snapshot);

    /** The latency the sink or source is configured for now, in seconds; false when it cannot be
        read. Read after a stream is attached: an idle device reports the most it could buffer.
        Call with the lock held once (a nested lock would stay held while waiting for the answer). */
    bool queryConfiguredLatency (const juce::String& deviceName, bool isSink, double& seconds);

    static constexpr int messageThreadTimeoutMs = 1000;
    static constexpr int workerTimeoutMs = 5000;
    static constexpr int firstListingTimeoutMs = workerTimeoutMs;
    /** How long opening a device's streams may take (a device waking from suspend can be slow). */
    static constexpr int streamSetupTimeoutMs = 5000;
    static constexpr int waitSliceMs = 50;
    /** Round-robin real-time priority of the client's audio threads, where the system allows it
        (the sound server's own threads run at about this level). */
    static constexpr int realtimePriority = 5;

private:
    PulseContext();
    void disconnect();
    bool connect (int timeoutMs);
    void markStalled();
    void scanFinished (PulseDeviceScan& finished);
    bool isReady() const;
    bool isSettled() const; // the connection is made or has failed

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    juce::String lastError;
    bool connecting = false; // a connection that outlasted its caller's wait is still being made
    bool stalled = false, probing = false;
    std::unique_ptr<PulseDeviceScan> scan; // kept past its caller's wait until answered
    PulseDeviceSnapshot known;             // the connected server's last answer
    bool hasKnown = false;                 // known holds an answer of the connected server
    juce::uint64 startedScans = 0, knownScan = 0;

    JUCE_DECLARE_NON_COPYABLE (PulseContext)
};
} // namespace corvala::platform
