#pragma once

#include <juce_core/juce_core.h>

#include "audio/PlayCaptureEngine.h"
#include "audio/VoiceChat.h"
#include "net/HostConnection.h"
#include "session/Clock.h"
#include "session/GuardedCallback.h"
#include "storage/DownloadedSongStore.h"
#include "storage/SongLibrary.h"

namespace corvala
{
/** Where the musician's jam stands. */
enum class MusicianJamPhase : juce::int32
{
    Idle = 0,
    Checking = 1,
    Loading = 2,
    Ready = 3,
    Countdown = 4,
    Running = 5
};

/**
    What the musician role is, without its window: the connection to the host, the play-and-capture
    engine, the voice chat, the downloaded songs and the musician's own songs, and the state of the jam
    and the transfers. The musician view shows it and forwards clicks; the session reports back through
    its Listener, always on the message thread.

    Threads: message thread, except the audio that crosses between the engines and the connection
    (received voice to the voice chat, the engine's and the voice chat's blocks to the connection's
    senders), which touches nothing else.
*/
class MusicianSession
{
public:
    /** What the session is given instead of looking it up. */
    struct Options
    {
        juce::File downloadsFolder;                   ///< the host's songs, downloaded
        juce::File mySongsFolder;                     ///< the musician's own songs
        std::function<juce::File()> recordingsFolder; ///< where received recordings go (asked each time)
        Clock clock;                                  ///< milliseconds, wrapping at 2^32

        /** The program's own: the data folder's "downloads" and "mysongs", the recordings folder setting
            and the system clock. */
        static Options forUser();
    };

    /** The session's reports, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void connected (const juce::String& hostName) { juce::ignoreUnused (hostName); }
        virtual void disconnected (const juce::String& reason) { juce::ignoreUnused (reason); }
        virtual void songListReceived (const juce::var& songList) { juce::ignoreUnused (songList); }
        virtual void stemProgress (const juce::String& songId, const juce::String& stemId, juce::int64 received,
                                   juce::int64 total)
        {
            juce::ignoreUnused (songId, stemId, received, total);
        }
        virtual void stemFinished (const juce::String& songId, const juce::String& stemId, bool ok,
                                   const juce::String& error)
        {
            juce::ignoreUnused (songId, stemId, ok, error);
        }
        virtual void jamPrepareReceived (const juce::var& message) { juce::ignoreUnused (message); }
        virtual void jamStatusReceived (const juce::var& message) { juce::ignoreUnused (message); }
        virtual void countdownReceived (int seconds) { juce::ignoreUnused (seconds); }
        virtual void jamGoReceived (const juce::var& message) { juce::ignoreUnused (message); }
        virtual void jamEndedReceived (const juce::String& reason) { juce::ignoreUnused (reason); }
        virtual void chatReceived (const juce::String& name, const juce::String& text)
        {
            juce::ignoreUnused (name, text);
        }
        virtual void recordingOffered (const juce::var& offer) { juce::ignoreUnused (offer); }
        virtual void recordingProgress (const juce::String& recId, juce::int64 received, juce::int64 total)
        {
            juce::ignoreUnused (recId, received, total);
        }
        virtual void recordingReceived (const juce::String& recId, bool ok, const juce::String& error,
                                        const juce::File& folder)
        {
            juce::ignoreUnused (recId, ok, error, folder);
        }
        virtual void uploadAnswered (bool accepted) { juce::ignoreUnused (accepted); }
        virtual void uploadProgress (juce::int64 sent, juce::int64 total) { juce::ignoreUnused (sent, total); }
        virtual void uploadFinished (bool ok, const juce::String& error) { juce::ignoreUnused (ok, error); }
        /** The musician's own songs changed. */
        virtual void localSongsChanged() {}
        /** The engine's audio device changed (rate, buffer, latency). */
        virtual void deviceChanged() {}
    };

    explicit MusicianSession (Options options = Options::forUser());
    /** Stops the voice chat, the jam and the soundcheck, saves the instrument and disconnects. */
    ~MusicianSession();

    /** The one listener (the view); nullptr for none. */
    void setListener (Listener* newListener) noexcept { listener = newListener; }

    /** Stops the voice chat, the jam and the soundcheck and disconnects: for leaving the role. */
    void shutdown();

    DownloadedSongStore& getDownloads() noexcept { return songs; }
    SongLibrary& getLocalSongs() noexcept { return localSongs; }
    HostConnection& getConnection() noexcept { return connection; }
    PlayCaptureEngine& getEngine() noexcept { return engine; }
    VoiceChat& getVoiceChat() noexcept { return voiceChat; }
    const Options& getOptions() const noexcept { return options; }
    juce::uint32 now() const { return options.clock(); }

    MusicianJamPhase getJamPhase() const noexcept { return jamPhase; }
    bool isDownloading() const noexcept { return downloading; }
    bool isUploading() const noexcept { return uploading; }
    /** Milliseconds left of the countdown (0 or less once it has run out). */
    juce::int32 countdownRemainingMs() const { return millisecondsBetween (now(), countdownEndMs); }

    /** Drops the results of every decode still under way. */
    void invalidateLoads() noexcept { ++loadGeneration; }

private:
    void registerCallbacks();
    void registerAudioPaths();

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
        return guardedCallback (*this, [report] (MusicianSession& session, const auto&... args)
                                { session.tell (report, args...); });
    }

    Options options;
    Listener* listener = nullptr;

    DownloadedSongStore songs;
    SongLibrary localSongs;
    HostConnection connection;
    PlayCaptureEngine engine;
    VoiceChat voiceChat;

    MusicianJamPhase jamPhase = MusicianJamPhase::Idle;
    juce::String jamId, jamSongId, jamSongName;
    juce::uint32 countdownEndMs = 0;
    int loadGeneration = 0;
    bool downloading = false;
    bool uploading = false;

    friend struct MusicianViewProbe;
    friend class MusicianSessionTestAccess;
    JUCE_DECLARE_WEAK_REFERENCEABLE (MusicianSession)
    JUCE_DECLARE_NON_COPYABLE (MusicianSession)
};
} // namespace corvala
