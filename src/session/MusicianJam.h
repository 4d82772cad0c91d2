#pragma once

#include <functional>

#include <juce_core/juce_core.h>

#include "audio/PlayCaptureEngine.h"
#include "session/Clock.h"
#include "session/SongDecoder.h"
#include "session/StemDownloadQueue.h"
#include "storage/DownloadedSongStore.h"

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
    The musician's side of a jam as the host directs it: on "prepare" the jam's song is checked, its
    missing stems downloaded through the download queue, decoded at the device's rate and loaded into
    the engine, with every step reported to the host; then the countdown, the start (the engine sends
    the played part) and the end. A countdown is obeyed only once the prepared jam's song is loaded
    (Ready), a start only in Ready or Countdown and with the prepared jam's id; anything else is
    ignored and logged. Message thread only.
*/
class MusicianJam
{
public:
    /** Sends a jam state report (message type 21); false when it could not go out. */
    using SendState = std::function<bool (const juce::var& report)>;

    MusicianJam (PlayCaptureEngine& engine, DownloadedSongStore& store, StemDownloadQueue& downloads,
                 SongDecoder& decoder, Clock clock, SendState sendState);

    /** The phase, the jam line or the countdown changed. */
    std::function<void()> onChanged;
    /** The jam's song should be the selected row of the host-song list. */
    std::function<void (const juce::String& songId)> onSelectSong;
    /** The jam's song was loaded into the engine at this device rate. */
    std::function<void (const DownloadedSong& song, double rate)> onSongLoaded;
    /** The jam's song was decoded, well or not: its files in request order and the result. */
    std::function<void (const juce::Array<juce::File>& files, const songloader::Result& result)> onDecoded;

    // The host's messages
    void prepare (const juce::var& message);
    void status (const juce::var& message);
    void countdown (int seconds);
    void go (const juce::var& message);
    void end (const juce::String& reason);

    /** Download progress of a queue that runs for the preparation (phase Checking). */
    void downloadProgress (juce::int64 received, juce::int64 total);
    /** The download queue ended while checking: look at the song again, or fail with the failure. */
    void downloadsEnded (bool ok, const juce::String& failure);
    /** The device now runs at rate: a song being loaded or waiting in Ready at another rate is loaded
        again (the backing would play at the wrong speed). */
    void deviceRateChanged (double rate);
    /** The connection ended: everything stops, and the jam line says no jam is active. */
    void connectionEnded();

    MusicianJamPhase getPhase() const noexcept { return phase; }
    const juce::String& getJamId() const noexcept { return jamId; }
    const juce::String& getSongId() const noexcept { return jamSongId; }
    const juce::String& getText() const noexcept { return text; }
    bool isCountdownShown() const noexcept { return countdownShown; }
    /** Milliseconds left of the countdown (0 or less once it has run out). */
    juce::int32 countdownRemainingMs() const { return millisecondsBetween (clock(), countdownEndMs); }
    /** The whole seconds left (a started second counts), or "GO!" once none are left. */
    juce::String countdownText() const;

    /** The jam song's download percent with the stem in transfer at fraction f. */
    int downloadPercent (double fraction) const;

    static constexpr int reportSpacingMs = 400;
    static constexpr int maxCountdownSeconds = 60;

private:
    void ensureSongReady();
    void beginRamLoad();
    void decodeFinished (const DownloadedSong& song, double rate, songloader::Result& result);
    void fail (const juce::String& message);
    void report (const juce::String& state, int percent, const juce::String& error = {});
    void stopEngine();
    bool preparedSongLoaded() const;
    void ignore (const juce::String& what) const;
    void setText (const juce::String& newText);

    PlayCaptureEngine& engine;
    DownloadedSongStore& store;
    StemDownloadQueue& downloads;
    SongDecoder& decoder;
    Clock clock;
    SendState sendState;

    MusicianJamPhase phase = MusicianJamPhase::Idle;
    juce::String jamId, jamSongId, jamSongName;
    juce::String text{ "No jam active." };
    bool countdownShown = false;
    bool queuedForThisJam = false;
    juce::uint32 countdownEndMs = 0;
    juce::uint32 lastReportMs = 0;
    double loadRate = 0.0; // the device rate of the decode under way or loaded

    friend struct MusicianViewProbe;
    friend class MusicianSessionTestAccess;
    JUCE_DECLARE_NON_COPYABLE (MusicianJam)
};
} // namespace corvala
