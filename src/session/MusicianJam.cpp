/*
 * Takes the musician through a jam the host announces. prepare() stops what ran before and enters
 * Checking; missing stems are downloaded, then the song is decoded at the device's rate (Loading)
 * and given to the engine (Ready). countdown() and go() lead on to Countdown and Running, while a
 * failure, end() or connectionEnded() returns to Idle. The phase guards these steps: results and
 * messages that come in the wrong one are dropped. report() tells the host, setText() the
 * listener.
 */
#include "session/MusicianJam.h"

#include "net/wire/Messages.h"
#include "session/ShownPeerText.h"
#include "session/SongLoadRequests.h"

namespace corvala
{
namespace
{
juce::String quoted (const juce::String& name)
{
    return "\"" + shownPeerText (name) + "\"";
}

bool isComplete (const DownloadedSong& song)
{
    // A song without stems has 0 of 0 present, which would pass the count alone, so it is ruled
    // out first.
    return !song.stems.isEmpty() && song.presentStemCount() == song.stems.size();
}
} // namespace

MusicianJam::MusicianJam (PlayCaptureEngine& e, DownloadedSongStore& s, StemDownloadQueue& q, SongDecoder& d, Clock c,
                          SendState send)
    : engine (e), store (s), downloads (q), decoder (d), clock (std::move (c)), sendState (std::move (send))
{
}

//==============================================================================
void MusicianJam::prepare (const juce::var& message)
{
    jamId = message.getProperty ("jamId", {}).toString();
    jamSongId = message.getProperty ("songId", {}).toString();
    jamSongName = message.getProperty ("songName", "Song").toString();

    // Everything the former jam or a preview left running is stopped before the phase moves on, so
    // the new preparation starts from a silent engine.
    decoder.invalidate();
    engine.stopPreview();
    engine.stopMonitor();
    engine.stopJam();
    countdownShown = false;

    phase = MusicianJamPhase::Checking;
    lastReportMs = 0;
    queuedForThisJam = false;

    if (onSelectSong)
        onSelectSong (jamSongId);
    setText ("Jam " + quoted (jamSongName) + ": checking song...");
    ensureSongReady();
}

void MusicianJam::ensureSongReady()
{
    // A queue under way (this preparation's or the user's) brings us back here when it ends.
    if (phase != MusicianJamPhase::Checking || downloads.isDownloading())
        return;

    const auto* song = store.findSong (jamSongId);
    if (song == nullptr)
        return fail ("Song not in the list (song list out of date?)");

    if (isComplete (*song))
        return beginRamLoad();

    // Once this preparation's own queue has run, stems still missing will not arrive by asking again.
    if (queuedForThisJam || downloads.fill (*song) == 0)
        return fail ("Stems incomplete");

    // Set before the queue starts: when its end leads back to ensureSongReady() with stems still
    // missing, the preparation fails instead of queueing them again without end.
    queuedForThisJam = true;
    lastReportMs = clock();
    report ("downloading", downloadPercent (0.0));
    downloads.start();
}

// Counts whole stems plus the part of the current one: with 1 of 4 stems present and half of the
// next received, 1.5 * 100 / 4 gives 37.5, cut to 37.
int MusicianJam::downloadPercent (double fraction) const
{
    const auto* song = store.findSong (jamSongId);
    if (song == nullptr || song->stems.isEmpty())
        return 0;

    const auto p =
        ((double) song->presentStemCount() + juce::jlimit (0.0, 1.0, fraction)) * 100.0 / (double) song->stems.size();
    return (int) juce::jlimit (0.0, 100.0, p);
}

void MusicianJam::downloadProgress (juce::int64 received, juce::int64 total)
{
    // Without a known total there is no fraction to compute, and dividing by zero is avoided.
    if (total <= 0)
        return;

    const auto percent = downloadPercent ((double) received / (double) total);
    downloads.setText ("Jam download... " + juce::String (percent) + " %");
    setText ("Downloading song: " + juce::String (percent) + " %");

    // At most one report in any 400 ms; the unsigned difference survives the counter's wrap.
    const auto now = clock();
    if ((juce::uint32) (now - lastReportMs) <= (juce::uint32) reportSpacingMs)
        return;
    lastReportMs = now;
    report ("downloading", percent);
}

void MusicianJam::downloadsEnded (bool ok, const juce::String& failure)
{
    if (phase != MusicianJamPhase::Checking)
        return;

    // The queue that ended may have been the user's own, so the song is checked again rather than
    // taken as complete.
    if (ok)
        ensureSongReady();
    else
        fail (failure);
}

void MusicianJam::beginRamLoad()
{
    phase = MusicianJamPhase::Loading;
    report ("loading", 100);
    setText ("Loading " + quoted (jamSongName) + " into memory...");

    // Looked up afresh, as this also runs on a rate change, long after the first check.
    const auto* song = store.findSong (jamSongId);
    if (song == nullptr)
        return fail ("Song disappeared");

    const auto rate = engine.getDeviceSampleRate();
    if (rate <= 0.0)
        return fail ("No audio device active");

    // Kept so that deviceRateChanged() can tell a real change from a repeat of the same rate.
    loadRate = rate;
    auto requests = stemLoadRequests (*song);
    // The file list must be taken before the requests are moved into the decoder.
    auto files = stemFiles (requests);
    // The callback owns a copy of the song, because the pointer into the store need not stay valid
    // until the decoding is done.
    decoder.start (std::move (requests), rate,
                   [this, copy = *song, rate, files = std::move (files)] (songloader::Result& result)
                   {
                       // The hook sees the result before decodeFinished() hands its stems to the
                       // engine, and also when the decoding failed.
                       if (onDecoded)
                           onDecoded (files, result);
                       decodeFinished (copy, rate, result);
                   });
}

void MusicianJam::decodeFinished (const DownloadedSong& song, double rate, songloader::Result& result)
{
    // The jam may have ended, or a new one been announced, while the stems were decoded; such a
    // result must not reach the engine.
    if (phase != MusicianJamPhase::Loading)
        return;

    if (!result.ok)
        return fail (result.error);

    juce::String error;
    if (!engine.loadStems (asLibrarySong (song), result.stems, error))
        return fail (error);

    phase = MusicianJamPhase::Ready;
    report ("ready", 100);

    juce::String monitorError; // the host hears no soundcheck; the jam itself can still start
    engine.startMonitor (monitorError);

    // Set directly first, so the text is already current when onSongLoaded runs; setText() then
    // tells the listener.
    text = "Ready! Preview & set your mix - the host starts the jam.";
    if (onSongLoaded)
        onSongLoaded (song, rate);
    setText (text);
}

void MusicianJam::deviceRateChanged (double rate)
{
    // Stems are decoded for one rate, so a new one means decoding again, with "ready" reported a
    // second time at the end. A rate of 0 (no device) is ignored, and in the other phases nothing
    // is reloaded.
    if ((phase == MusicianJamPhase::Loading || phase == MusicianJamPhase::Ready) && rate > 0.0 && rate != loadRate)
    {
        engine.stopMonitor();
        beginRamLoad();
    }
}

void MusicianJam::fail (const juce::String& message)
{
    // The host gets the message as it is; the shown text passes through shownPeerText(), since a
    // message can carry text from elsewhere.
    report ("error", 0, message);
    phase = MusicianJamPhase::Idle;
    setText ("Jam preparation failed: " + shownPeerText (message));
}

void MusicianJam::report (const juce::String& state, int percent, const juce::String& error)
{
    sendState (JamStateMessage{ jamId, state, percent, error }.toVar()); // not connected: nobody to tell
}

//==============================================================================
void MusicianJam::status (const juce::var& message)
{
    // Only the Ready text carries the count of ready musicians; in another phase this would
    // overwrite what that phase shows.
    if (phase != MusicianJamPhase::Ready)
        return;

    const auto* participants = message.getProperty ("participants", {}).getArray();
    if (participants == nullptr || participants->isEmpty())
        return;

    int ready = 0;
    for (const auto& p : *participants)
        if ((bool) p.getProperty ("ready", false))
            ++ready;

    setText ("Ready! Preview & set your mix (" + juce::String (ready) + "/" + juce::String (participants->size()) +
             " ready) - the host starts the jam.");
}

void MusicianJam::countdown (int seconds)
{
    // Being Ready is not enough: the engine must still hold this jam's song, not another one
    // loaded since.
    if (phase != MusicianJamPhase::Ready || !preparedSongLoaded())
        return ignore ("countdown");

    phase = MusicianJamPhase::Countdown;
    engine.stopPreview();
    // Clamped before it is multiplied: the count comes from the host.
    countdownEndMs = clock() + (juce::uint32) juce::jlimit (0, maxCountdownSeconds, seconds) * 1000u;
    countdownShown = true;
    setText ("Here we go!");
}

void MusicianJam::go (const juce::var& message)
{
    // A start is taken from Ready as well, so it does not depend on a countdown having come
    // before. The id must match, or a start meant for another jam would set this one off.
    const auto id = message.getProperty ("jamId", {}).toString();
    if ((phase != MusicianJamPhase::Ready && phase != MusicianJamPhase::Countdown) || id != jamId ||
        !preparedSongLoaded())
        return ignore ("start");

    countdownShown = false;
    juce::String error;
    if (engine.startJam (error))
    {
        phase = MusicianJamPhase::Running;
        setText ("JAM RUNNING - play along to " + quoted (jamSongName) + "!");
    }
    else
    {
        // Idle accepts neither countdown nor start, so another try needs a new prepare().
        phase = MusicianJamPhase::Idle;
        setText ("Start failed: " + error);
    }
}

void MusicianJam::end (const juce::String& reason)
{
    stopEngine();
    setText (reason.isEmpty() ? juce::String ("Jam ended.") : "Jam ended: " + shownPeerText (reason));
}

void MusicianJam::connectionEnded()
{
    stopEngine();
    setText ("No jam active.");
}

void MusicianJam::stopEngine()
{
    // Shared by end() and connectionEnded(). A decode still under way is invalidated first, and
    // the Idle phase makes decodeFinished() drop a result that arrives all the same.
    decoder.invalidate();
    engine.stopJam();
    engine.stopMonitor();
    phase = MusicianJamPhase::Idle;
    countdownShown = false;
}

juce::String MusicianJam::countdownText() const
{
    const auto left = countdownRemainingMs();
    // Rounds up, so each number stands for its full second: 2001 ms shows 3, 2000 ms shows 2, 1 ms
    // shows 1, and at 0 it turns to GO!
    const auto seconds = left > 0 ? (left + 999) / 1000 : 0;
    return seconds > 0 ? juce::String (seconds) : juce::String ("GO!");
}

bool MusicianJam::preparedSongLoaded() const
{
    return engine.isSongLoaded() && engine.getLoadedSongId() == jamSongId;
}

void MusicianJam::ignore (const juce::String& what) const
{
    // The jam id comes from the host and may have any length, so the log takes 40 characters at
    // most.
    juce::Logger::writeToLog ("Jam " + what + " from the host ignored in phase " + juce::String ((int) phase) +
                              " (prepared jam " + jamId.substring (0, 40).quoted() + ")");
}

void MusicianJam::setText (const juce::String& newText)
{
    // Stored before the call, so a listener that reads the text back gets the new one.
    text = newText;
    if (onChanged)
        onChanged();
}
} // namespace corvala
