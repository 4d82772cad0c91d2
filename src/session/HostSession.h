#pragma once

#include <map>

#include <juce_core/juce_core.h>

#include "audio/HostMixEngine.h"
#include "audio/VoiceChat.h"
#include "net/JamServer.h"
#include "net/RelayLink.h"
#include "session/Clock.h"
#include "session/GuardedCallback.h"
#include "session/HostAudio.h"
#include "session/HostJamControl.h"
#include "session/HostLibraryCommands.h"
#include "session/HostServerControl.h"
#include "session/HttpGet.h"
#include "session/LeaveAfterRecording.h"
#include "session/PortTest.h"
#include "storage/SongLibrary.h"

namespace corvala
{
/**
    What the host role is, without its window: the song library, the mix engine, the voice chat, the
    server with its relay link, and the state of the jam. The host view shows it and forwards clicks;
    the session reports back through its Listener, always on the message thread.

    Threads: everything runs on the message thread except the server's synchronous queries (the song
    list and a stem's file, answered under the library lock) and the audio the connections receive,
    which goes straight to the engine and the voice chat.
*/
class HostSession
{
public:
    /** What the session is given instead of looking it up. */
    struct Options
    {
        juce::File libraryFolder;      ///< the host's songs
        juce::File incomingFolder;     ///< musicians' song uploads while they arrive
        Clock clock;                   ///< milliseconds, wrapping at 2^32
        HttpGet httpGet;               ///< the web services (public address, port test)
        HostMixEngine::Options engine; ///< the engine's device types and clock; empty: the program's own
        /** Waits between the port test's polls (milliseconds). */
        std::function<void (int)> sleep = [] (int ms) { juce::Thread::sleep (ms); };

        /** The program's own: the data folder's "library" and "incoming", the system clock and JUCE's URL
            streams. */
        static Options forUser();
    };

    /** The jam as the host runs it. */
    using JamState = HostJamControl::Phase;

    /** A participant's last preparation report. */
    using PrepareStatus = HostJamControl::PrepareStatus;

    /** The session's reports, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A line for the log. */
        virtual void sessionLog (const juce::String& text) { juce::ignoreUnused (text); }
        /** The library changed (a song added, removed or renamed). */
        virtual void songsChanged() {}
        /** The signed-in musicians changed. */
        virtual void musiciansChanged() {}
        /** A chat line from a musician. */
        virtual void chatReceived (const juce::String& name, const juce::String& text)
        {
            juce::ignoreUnused (name, text);
        }
        /** A musician offers a song: the host is to answer it (HostLibraryCommands::answerOffer). */
        virtual void songOffered (const SongOffer& offer) { juce::ignoreUnused (offer); }
        /** The public address was looked up (PortTest::getPublicIp). */
        virtual void publicIpChanged() {}
        /** A port test ended with a verdict of PortCheck. */
        virtual void portTestFinished (const juce::String& verdict, int port) { juce::ignoreUnused (verdict, port); }
        /** The relay opened the room. */
        virtual void relayRoomOpened (const juce::String& code) { juce::ignoreUnused (code); }
        /** The relay failed or dropped the room. */
        virtual void relayFailed (const juce::String& message) { juce::ignoreUnused (message); }
        /** A song recording (of the preview) was saved. */
        virtual void songRecordingSaved (const juce::File& folder) { juce::ignoreUnused (folder); }
        /** A jam recording was saved. */
        virtual void jamRecordingSaved (const juce::File& folder) { juce::ignoreUnused (folder); }

        // Hosting and the jam
        /** The server's mode or the header's status line changed. */
        virtual void serverChanged() {}
        /** The jam's phase, participants, readiness or status line changed. */
        virtual void jamChanged() {}
        /** The engine holds a prepared jam: its strips can be built. */
        virtual void jamPrepared() {}
        /** The jam ended: its strips go. */
        virtual void jamEnded() {}
    };

    explicit HostSession (Options options = Options::forUser());
    /** Stops the song recording, saves the instrument, ends a jam (telling the musicians) and stops the
        voice chat and the server. */
    ~HostSession();

    /** The one listener (the view); nullptr for none. */
    void setListener (Listener* newListener) noexcept { listener = newListener; }

    /** Ends a jam (telling the musicians why), the voice chat and the server: for leaving the role. */
    void shutdown();
    /** Leaving the role or quitting: shuts down, then runs leave once no jam recording is being
        finished any more. True when it waits; getLeaving() tells how far the recording is. */
    bool leaveWhenRecordingFinished (std::function<void()> leave);
    LeaveAfterRecording& getLeaving() noexcept { return leaving; }

    /** Sends a chat line as the host; false (nothing sent) while the server is off. */
    bool sendChat (const juce::String& text);

    SongLibrary& getLibrary() noexcept { return library; }
    /** Held by every change of the library and by the server's queries. */
    juce::CriticalSection& getLibraryLock() noexcept { return libraryLock; }
    HostMixEngine& getEngine() noexcept { return engine; }
    VoiceChat& getVoiceChat() noexcept { return voiceChat; }
    JamServer& getServer() noexcept { return server; }
    RelayLink& getRelayLink() noexcept { return relayLink; }
    // Library commands, public address and port test
    HostLibraryCommands& getLibraryCommands() noexcept { return libraryCommands; }
    PortTest& getPortTest() noexcept { return portTest; }
    const Options& getOptions() const noexcept { return options; }
    juce::uint32 now() const { return options.clock(); }

    /** The signed-in musicians, in the server's order, as of the last change. */
    const juce::StringArray& getMusicians() const noexcept { return musicians; }

    JamState getJamPhase() const noexcept { return jam.getPhase(); }
    bool isJamShown() const noexcept { return jam.isShown(); }
    const juce::StringArray& getParticipants() const noexcept { return jam.getParticipants(); }
    /** The participant's last report, or nullptr before the first. */
    const PrepareStatus* findPrepareStatus (const juce::String& musician) const
    {
        return jam.findPrepareStatus (musician);
    }
    /** Milliseconds left of the countdown (0 or less once it has run out). */
    juce::int32 countdownRemainingMs() const { return jam.countdownRemainingMs(); }

    /** Ends the jam; with notify the musicians are told the reason. */
    void stopJam (const juce::String& reason, bool notify) { jam.stop (reason, notify); }

    // Hosting and the jam
    HostServerControl& getHosting() noexcept { return hosting; }
    HostJamControl& getJam() noexcept { return jam; }
    /** "Prepare Jam" for the library's song at row; false when nothing started. */
    bool prepareJam (int songRow);
    /** Stops the jam (telling the musicians), the voice chat, the relay link and the server; resetStatus
        shows the "Server is off" line, else the status line stays for the caller's message. */
    void stopServer (bool resetStatus);
    /** How long the musicians' last words (the end of a jam) may take to go out before their sockets close. */
    static constexpr int flushTimeoutMs = 2000;

    // Audio page, mixer and preview player
    HostAudio& getAudio() noexcept { return audio; }

private:
    void registerCallbacks();
    void registerServerQueries();
    void registerEvents();
    void registerLibraryAndPortTestEvents();
    void connectionsChanged();
    void registerHostingHooks();
    void relayFailed (const juce::String& message);

    template <typename... Args, typename... Params>
    void tell (void (Listener::*report) (Params...), Args&&... args)
    {
        if (listener != nullptr)
            (listener->*report) (std::forward<Args> (args)...);
    }

    /** A posted callback that hands its arguments to the listener's report while the session lives. */
    template <typename... Params>
    auto forwardTo (void (Listener::*report) (Params...))
    {
        return guardedCallback (*this, [report] (HostSession& session, const auto&... args)
                                { session.tell (report, args...); });
    }

    Options options;
    Listener* listener = nullptr;

    SongLibrary library;
    juce::CriticalSection libraryLock;
    HostMixEngine engine{ options.engine };
    VoiceChat voiceChat;
    JamServer server;
    RelayLink relayLink{ server };
    HostAudio audio{ engine,
                     voiceChat,
                     server,
                     { [this] { return jam.getPhase() == JamState::idle; },
                       [this]
                       {
                           const auto phase = jam.getPhase();
                           return phase == JamState::countdown || phase == JamState::running;
                       } } };
    // Library commands, public address and port test
    HostLibraryCommands libraryCommands{ library, libraryLock, server };
    PortTest portTest{ { options.httpGet, options.sleep, options.clock } };

    juce::StringArray musicians;

    // Hosting and the jam
    HostServerControl hosting{ server, relayLink, options.clock };
    HostJamControl jam{ server, engine, options.clock };
    LeaveAfterRecording leaving{ { [this] { return engine.isFinishingRecording(); },
                                   [this] { return engine.getRecordingFinishProgress(); },
                                   [this] { engine.abandonRecordings(); } },
                                 options.clock };

    friend class HostSessionTestAccess;
    friend class HostViewTestAccess;
    JUCE_DECLARE_WEAK_REFERENCEABLE (HostSession)
    JUCE_DECLARE_NON_COPYABLE (HostSession)
};
} // namespace corvala
