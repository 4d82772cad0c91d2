#pragma once

#include <functional>
#include <map>
#include <memory>

#include <juce_core/juce_core.h>

#include "audio/HostMixEngine.h"
#include "net/JamServer.h"
#include "net/wire/MessageType.h"
#include "session/Clock.h"
#include "storage/LibrarySong.h"
#include "storage/SongLoader.h"

namespace corvala
{
/**
    The host's jam from "Prepare Jam" to its end: decodes the song, prepares the engine, tells the
    jam's participants (the musicians signed in at "Prepare Jam") to load it, collects their readiness,
    counts in on the clock, starts the engine's jam (and its recording) and ends it. Message thread
    only; the owner calls tick() 30 times a second.

    Jam control messages (prepare, countdown, go) reach the participants only, so a musician who signs
    in later is never pulled into a jam whose part the engine would drop; the state broadcast and the
    end of a jam go to everyone.
*/
class HostJamControl
{
public:
    enum class Phase : int
    {
        idle = 0,
        loading = 1,
        prepared = 2,
        countdown = 3,
        running = 4
    };

    /** A participant's last preparation report. */
    struct PrepareStatus
    {
        juce::String state; // "downloading", "loading", "ready" or "error"
        int percent = 0;
        juce::String detail;
    };

    /** What the control tells its owner; every hook is optional. */
    struct Hooks
    {
        std::function<void()> changed;                 // phase, participants, readiness or status text
        std::function<void (const juce::String&)> log; // a line for the host's log
        std::function<void()> prepared;                // the engine holds the jam: its strips can be built
        std::function<void()> ended;                   // the jam's strips go
        std::function<void()> stopPreview;             // the jam takes the player
        std::function<bool()> autoRecord;              // every jam is recorded
    };

    /** Decodes stems and later calls back on the message thread (songloader::decodeAsync). */
    using Decoder = std::function<void (std::vector<songloader::StemRequest>, double, songloader::Callback)>;

    /** What the jam buttons may do now, with a word for the user when they may not. */
    struct Controls
    {
        struct State
        {
            bool enabled = false;
            juce::String why; // empty while enabled
        };
        State prepare, start, stop, record, removeSong, loadPreview;
    };

    HostJamControl (JamServer& server, HostMixEngine& engine, Clock clock);
    ~HostJamControl();

    Hooks hooks;
    Decoder decode = songloader::decodeAsync;

    static constexpr double leadSeconds = 3.0;
    static constexpr int countdownMs = 3000;
    static constexpr int ticksPerBroadcast = 30;
    static constexpr const char* initialStatus =
        "Start a server (Connect menu), pick a song, let musicians connect - then \"Prepare Jam\".";

    //==============================================================================
    /** "Prepare Jam" with song selected; false when nothing started. */
    bool prepare (const LibrarySong& song);
    /** A musician's jamState report. */
    void prepareStatusReceived (const juce::String& musician, const juce::String& jamId, const juce::String& state,
                                int percent, const juce::String& error);
    /** "Start Jam"; false unless prepared with every participant ready. */
    bool start();
    /** The 30 Hz tick: ends the countdown and sends the state once a second. */
    void tick();
    /** Ends the jam (nothing when idle); with notify every musician is told the reason. True when a jam
        ended. */
    bool stop (const juce::String& reason, bool notify);
    /** The signed-in musicians changed. */
    void connectionsChanged (const juce::StringArray& names);
    /** A signed-in musician's connection ended: whatever it reported no longer counts. */
    void musicianLeft (const juce::String& musician);
    /** The "Record" toggle. */
    void setRecord (bool on) noexcept { recordToggle = on; }

    //==============================================================================
    Phase getPhase() const noexcept { return phase; }
    /** Prepared, counting in or running: the jam's strips are up. */
    bool isShown() const noexcept;
    const juce::String& getJamId() const noexcept { return jamId; }
    const juce::String& getSongName() const noexcept { return jamSongName; }
    const juce::StringArray& getParticipants() const noexcept { return participants; }
    const PrepareStatus* findPrepareStatus (const juce::String& musician) const;
    bool allParticipantsReady() const;
    /** The readiness line: the jam's state in words. */
    const juce::String& getStatusText() const noexcept { return statusText; }
    /** Milliseconds left of the countdown (0 or less once it has run out). */
    juce::int32 countdownRemainingMs() const;
    /** The countdown's digit (3, 2, 1; never 0), 0 outside the countdown. */
    int countdownDigit() const;
    Controls controls (bool serverRunning, bool songSelected) const;

private:
    void decoded (int generation, const LibrarySong& song, std::shared_ptr<songloader::Result> result);
    void launch();
    void broadcastState();
    void updateStatusText();
    void updateRunningText();
    int readyCount() const;
    /** The lead time the engine made of leadSeconds. */
    double engineLeadSeconds() const;
    juce::var prepareMessage() const;
    void sendToParticipants (MessageType type, const juce::var& value);
    void report (const std::function<void()>& hook) const;
    void log (const juce::String& text) const;

    JamServer& server;
    HostMixEngine& engine;
    Clock clock;

    Phase phase = Phase::idle;
    juce::String jamId, jamSongId, jamSongName;
    juce::StringArray participants;
    juce::StringArray rejoining; // participants whose connection ended while prepared
    std::map<juce::String, PrepareStatus> prepareStatus;
    juce::uint32 countdownEndMs = 0;
    int timerTicks = 0;
    int jamGeneration = 0;
    bool recordToggle = false;
    juce::String statusText{ initialStatus };

    friend class HostViewTestAccess;
    JUCE_DECLARE_WEAK_REFERENCEABLE (HostJamControl)
    JUCE_DECLARE_NON_COPYABLE (HostJamControl)
};
} // namespace corvala
