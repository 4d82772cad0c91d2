/*
 * Fetches the missing stems of one song, one request at a time. fill queues them and start
 * requests the first; stemFinished checks the file, saves the song and requests the next until
 * none is left. finish and fail report the end through onEnded, while clear stops without
 * reporting. downloading spans the whole queue and awaiting the one request in transfer. There is
 * no timer here, so the owner has to call checkTimeout repeatedly.
 */
#include "session/StemDownloadQueue.h"

#include "session/ShownPeerText.h"

namespace corvala
{
StemDownloadQueue::StemDownloadQueue (DownloadedSongStore& songStore, RequestStem requestStem, Clock c)
    : store (songStore), request (std::move (requestStem)), clock (std::move (c))
{
}

int StemDownloadQueue::fill (const DownloadedSong& song)
{
    if (downloading)
        return 0;

    // Filled afresh from what is on disk: of five stems with two present, three are queued.
    queue.clear();
    for (const auto& stem : song.stems)
        if (!stem.isPresent (song.folder))
            queue.add ({ song.id, stem.id, stem.name });
    return queue.size();
}

void StemDownloadQueue::start()
{
    // Set before the first request, so an empty queue also ends through finish and reports
    // success.
    downloading = true;
    changed();
    requestNext();
}

void StemDownloadQueue::setText (const juce::String& newText)
{
    text = newText;
    changed();
}

void StemDownloadQueue::requestNext()
{
    if (queue.isEmpty())
        return finish();

    // Taken out before the request, so the count in showProgress covers only the stems after this
    // one.
    current = queue.removeAndReturn (0);
    text = "Downloading " + shownPeerText (current.stemName) + " ...";
    currentTarget = store.stemFile (current.songId, current.stemId);
    const auto* stem = findCurrent();
    const auto listedSize = stem != nullptr ? stem->fileSize : juce::int64 (0);
    // The request is the last test, so nothing is sent for a stem the store no longer lists or one
    // without a target file.
    if (stem == nullptr || currentTarget == juce::File() ||
        !request (current.songId, current.stemId, currentTarget, listedSize))
        return fail ("Download failed.", "Download failed");

    // Set only once the request is out; stemFinished would ignore an answer delivered from inside
    // the request call.
    awaiting = true;
    lastActivityMs = clock();
    changed();
}

void StemDownloadQueue::showProgress (juce::int64 received, juce::int64 total)
{
    if (!downloading || total <= 0)
        return;

    const auto percent = (int) ((double) received / (double) total * 100.0);
    setText ("Downloading... " + juce::String (percent) + " %  (" + juce::String (queue.size()) + " more queued)");
}

void StemDownloadQueue::stemFinished (bool ok, const juce::String& error)
{
    // A late answer to a request that has already failed or been forgotten.
    if (!downloading || !awaiting)
        return;

    // Cleared first, so a second answer for the same stem is ignored.
    awaiting = false;
    if (!ok)
        return fail ("Error: " + shownPeerText (error), "Download error: " + shownPeerText (error));

    // The host's "ok" is not enough: the file must be there at the size the song list gives (a new
    // list may have changed it meanwhile). What is not that stem is not kept.
    if (!currentIsPresent())
    {
        if (currentTarget.existsAsFile())
            currentTarget.deleteFile();
        return fail ("Download failed.", "Download failed");
    }

    // The folder exists now: from here on a restart lists the song without the host.
    store.saveSong (current.songId);
    if (onStemStored)
        onStemStored();
    requestNext();
}

const DownloadedStem* StemDownloadQueue::findCurrent() const
{
    // Searched anew on each call, as the store's songs may change during a transfer; null when the
    // song or the stem is gone.
    if (const auto* song = store.findSong (current.songId))
        for (const auto& stem : song->stems)
            if (stem.id == current.stemId)
                return &stem;
    return nullptr;
}

bool StemDownloadQueue::currentIsPresent() const
{
    const auto* stem = findCurrent();
    const auto* song = store.findSong (current.songId);
    return stem != nullptr && song != nullptr && stem->isPresent (song->folder);
}

void StemDownloadQueue::checkTimeout()
{
    // A gap of exactly 30000 ms still waits; 30001 ms fails.
    if (!downloading || !awaiting || millisecondsBetween (lastActivityMs, clock()) <= requestTimeoutMs)
        return;

    awaiting = false;
    if (onRequestAbandoned)
        onRequestAbandoned();
    fail (juce::String ("Error: ") + noAnswerText, juce::String ("Download error: ") + noAnswerText);
}

void StemDownloadQueue::fail (const juce::String& shown, const juce::String& failure)
{
    // The state is reset before onEnded runs, so that callback can fill and start the next queue.
    downloading = false;
    awaiting = false;
    queue.clear();
    text = shown;
    changed();
    if (onEnded)
        onEnded (false, failure);
}

void StemDownloadQueue::finish()
{
    downloading = false;
    awaiting = false;
    text = "Download finished.";
    changed();
    if (onEnded)
        onEnded (true, {});
}

void StemDownloadQueue::clear()
{
    queue.clear();
    current = {};
    currentTarget = juce::File();
    downloading = false;
    awaiting = false;
    text.clear();
    changed();
}

void StemDownloadQueue::changed()
{
    if (onChanged)
        onChanged();
}
} // namespace corvala
