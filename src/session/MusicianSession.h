#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "audio/PlayCaptureEngine.h"
#include "audio/VoiceChat.h"
#include "net/HostConnection.h"
#include "session/Clock.h"
#include "session/GuardedCallback.h"
#include "session/MusicianAudio.h"
#include "session/MusicianJam.h"
#include "session/MusicianStripPlan.h"
#include "session/MusicianOwnSongs.h"
#include "session/MusicianRecordingOffers.h"
#include "session/RelayAddress.h"
#include "session/SongButtons.h"
#include "session/SongDecoder.h"
#include "session/StemDownloadQueue.h"
#include "storage/DownloadedSongStore.h"
#include "storage/SongLibrary.h"

namespace corvala
{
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
        PlayCaptureEngine::Options engine{};          ///< the engine's device types (tests: a virtual device)
        SongDecoder::Decode decode{};                 ///< how songs are decoded (empty: the shared decoding pool)

        /** The program's own: the data folder's "downloads" and "mysongs", the recordings folder setting
            and the system clock. */
        static Options forUser();
    };

    /** How the status line reads: plain, good news, or a problem. */
    enum class Tone
    {
        muted,
        ok,
        warning
    };

    /** The session's reports, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The host accepted the sign-in (the session's state already says so). */
        virtual void connected (const juce::String& hostName) { juce::ignoreUnused (hostName); }
        /** The connection or the attempt ended; jam and transfers are already reset. */
        virtual void disconnected (const juce::String& reason) { juce::ignoreUnused (reason); }
        /** The status line, or whether a connection is being made or stands, changed. */
        virtual void statusChanged() {}
        /** The host's songs or their downloaded stems changed. */
        virtual void hostSongsChanged() {}
        /** The transfer line or the downloading state changed. */
        virtual void transferChanged() {}
        /** The jam's phase, line or countdown changed. */
        virtual void jamChanged() {}
        /** The jam's song should be the selected host song. */
        virtual void selectHostSong (const juce::String& songId) { juce::ignoreUnused (songId); }
        /** The player's song changed, or its line did (loading, loaded, failed). */
        virtual void playerChanged() {}

        virtual void chatReceived (const juce::String& name, const juce::String& text)
        {
            juce::ignoreUnused (name, text);
        }

        // Recording offers (own songs and the upload report through transferChanged)
        /** A recording offer to put to the user; the reply goes to getRecordingOffers().answer. */
        virtual void recordingOfferToAnswer (const RecordingOffer& offer) { juce::ignoreUnused (offer); }
        /** The Recordings window's status line. */
        virtual void recordingStatus (const juce::String& text, bool isError) { juce::ignoreUnused (text, isError); }
        /** A recording transfer ended: the window's list, its status and the chat's system line. */
        virtual void recordingFinished (bool ok, const juce::String& status, const juce::String& chatLine)
        {
            juce::ignoreUnused (ok, status, chatLine);
        }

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

    MusicianJamPhase getJamPhase() const noexcept { return jam.getPhase(); }
    const MusicianJam& getJam() const noexcept { return jam; }
    bool isDownloading() const noexcept { return downloads.isDownloading(); }
    bool isUploading() const noexcept { return ownSongs.isUploading(); }
    /** Milliseconds left of the countdown (0 or less once it has run out). */
    juce::int32 countdownRemainingMs() const { return jam.countdownRemainingMs(); }

    // Audio page: talk microphone, instrument, latency and stream switches
    MusicianAudio& getAudio() noexcept { return audio; }

    /** Drops the results of every decode still under way. */
    void invalidateLoads() noexcept { decoder.invalidate(); }

    //==============================================================================
    // Connecting (the status line and the Connect menu follow this state)

    /** The direct dialog's fields: the port is cut to 1..65535, name and host are trimmed. */
    void connectDirect (const juce::String& nameField, const juce::String& hostField, const juce::String& portField);
    /** The room dialog's fields: the code is read as the relay reads it (RelayRoomCode); an empty code
        connects nowhere. */
    void connectToRoom (const juce::String& nameField, const juce::String& roomField);
    /** Checks the name, remembers the entries and starts the connection; with a room code through the
        relay of the setting "relayAddress". Nothing while connecting or connected. */
    void connectToHost (const juce::String& name, const juce::String& host, int port, const juce::String& roomCode);
    /** The "Disconnect" button, which reads "Cancel" while connecting: ends the connection or the
        attempt at once and reports it as "Disconnected." or "Connection cancelled.". */
    void disconnect();

    bool isConnected() const noexcept { return connection.isConnected(); }
    bool isConnecting() const noexcept { return connecting; }
    /** The Connect menu's items and dialogs: neither while connecting nor while connected. */
    bool canConnect() const noexcept { return !connecting && !isConnected(); }
    const juce::String& getStatusText() const noexcept { return statusText; }
    Tone getStatusTone() const noexcept { return statusTone; }

    /** The port field's number, limited to 1..65535 (empty or 0 gives 1). */
    static int portFromField (const juce::String& field);
    /** Where room connections go: the setting "relayAddress", with the built-in relay for a missing host
        and port 47900 for a missing one. */
    static RelayAddress relayTarget();

    //==============================================================================
    // The host's songs and their downloads

    /** Downloads the song's missing stems ("Download"); nothing while a queue runs. */
    void downloadSong (const juce::String& songId);
    /** Removes the song's downloaded files ("Delete"); a song the host still offers stays listed. */
    void deleteDownload (const juce::String& songId);
    const juce::String& getTransferText() const noexcept { return downloads.getText(); }

    //==============================================================================
    // The player's loading

    /** Decodes a downloaded song into the engine at the device's rate, with its stored mix ("Load"). */
    void loadHostSong (const juce::String& songId);
    /** Decodes an own song into the engine at the device's rate ("Load"). */
    void loadLocalSong (const juce::String& songId);
    /** A song is being decoded for the player. */
    bool isLoadingSong() const noexcept { return decoder.isBusy() && jam.getPhase() == MusicianJamPhase::Idle; }
    /** "Play", "Stop" and the position slider: a song is loaded and no jam counts in or runs. */
    bool canUseTransport() const;
    /** The player's song line after the last load: loading, the song's name, or what went wrong. */
    const juce::String& getPlayerText() const noexcept { return playerText; }

    /** Which song buttons can be pressed with these songs selected (either may be null). */
    SongButtonStates songButtons (const DownloadedSong* hostSong, const LibrarySong* ownSong) const;

    //==============================================================================
    // The player's strips and the Recordings window's use of the player

    /** The song line while nothing is loaded and nothing selected. */
    static constexpr const char* noSongText = "No song selected";
    /** The stem strips and the master strip of the song shown. */
    MusicianStripPlan& getStripPlan() noexcept { return stripPlan; }
    /** Puts a recording's decoded tracks into the engine (id, name, rate and length as the Recordings
        window gives them); drops a song decode still under way. Refused while a jam is prepared or
        runs: the jam's song stays. */
    bool loadRecording (const juce::String& recordingId, const juce::String& name, double sampleRate,
                        juce::int64 lengthSamples, std::vector<songloader::DecodedStem>& tracks, juce::String& error);
    /** The player's song line for these selections (either may be empty): the song in the engine,
        its own line while a recording is in it or a song loads, else the selected song. */
    juce::String songLine (const juce::String& selectedHostSongId, const juce::String& selectedLocalSongId) const;
    /** The recording of that id is what the engine holds. */
    bool isRecordingLoaded (const juce::String& recordingId) const;

    //==============================================================================
    // Own songs, song upload and recording offers

    MusicianOwnSongs& getOwnSongs() noexcept { return ownSongs; }
    MusicianRecordingOffers& getRecordingOffers() noexcept { return recordingOffers; }

    /** Fails a stem request left unanswered too long; the session's own timer calls it. */
    void tick();
    static constexpr int tickIntervalMs = 250;

private:
    void registerCallbacks();
    void registerAudioPaths();
    void wireDownloadsAndJam();
    void wireOwnSongsAndRecordings();

    // connecting
    void setStatus (const juce::String& text, Tone tone);
    void handleConnected (const juce::String& hostName);
    void handleDisconnected (const juce::String& reason);

    // songs and downloads
    void handleSongList (const juce::var& songList);
    void handleStemProgress (juce::int64 received, juce::int64 total);
    void handleStemFinished (bool ok, const juce::String& error);
    void downloadsEnded (bool ok, const juce::String& failure);

    // jam messages, obeyed only while connected
    void jamMessage (void (MusicianJam::*handler) (const juce::var&), const juce::var& message);

    // player
    struct PlayerSong
    {
        juce::String id;
        bool local = false;
        double rate = 0.0;
    };
    void startPlayerLoad (const LibrarySong& song, std::vector<songloader::StemRequest> requests, bool local);
    void playerLoadFinished (const LibrarySong& song, bool local, double rate, songloader::Result& result);
    void handleDeviceChanged();
    void reloadAtDeviceRate();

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

    struct Ticker : juce::Timer
    {
        explicit Ticker (MusicianSession& s) : session (s) {}
        void timerCallback() override { session.tick(); }
        MusicianSession& session;
    };

    Options options;
    Listener* listener = nullptr;

    DownloadedSongStore songs;
    SongLibrary localSongs;
    HostConnection connection;
    PlayCaptureEngine engine;
    VoiceChat voiceChat;
    SongDecoder decoder;
    StemDownloadQueue downloads;
    MusicianJam jam;
    MusicianAudio audio; // audio page; after the engine, the voice chat and the jam it reads
    MusicianStripPlan stripPlan{ engine, songs, localSongs }; // the player's strips
    // own songs, song upload and recording offers
    MusicianOwnSongs ownSongs{ localSongs, connection, [this] { return jam.getPhase(); } };
    MusicianRecordingOffers recordingOffers;

    bool connecting = false;
    juce::String statusText{ "Not connected - use the Connect menu to join a host" };
    Tone statusTone = Tone::muted;
    juce::var lastSongList;
    PlayerSong playerSong;
    juce::String playerText;
    Ticker ticker{ *this };

    friend struct MusicianViewProbe;
    friend class MusicianSessionTestAccess;
    JUCE_DECLARE_WEAK_REFERENCEABLE (MusicianSession)
    JUCE_DECLARE_NON_COPYABLE (MusicianSession)
};
} // namespace corvala
