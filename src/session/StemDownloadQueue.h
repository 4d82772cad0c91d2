#pragma once

#include <functional>

#include <juce_core/juce_core.h>

#include "session/Clock.h"
#include "storage/DownloadedSongStore.h"

namespace corvala
{
/**
    The musician's stem downloads: the missing stems of one song, requested from the host one at a
    time, with the one-line transfer status the view shows under the song lists. A stem counts as
    downloaded only when it is present at the size the song list gives; a request the host leaves
    unanswered for requestTimeoutMs fails the queue. Message thread only.
*/
class StemDownloadQueue
{
public:
    /** Asks the host for one stem, to be written to target at exactly listedSize bytes (the size the
        song list gives); false when the request cannot go out. */
    using RequestStem = std::function<bool (const juce::String& songId, const juce::String& stemId,
                                            const juce::File& target, juce::int64 listedSize)>;

    struct StemDownload
    {
        juce::String songId, stemId, stemName;
    };

    StemDownloadQueue (DownloadedSongStore& store, RequestStem request, Clock clock);

    /** The queue ended: ok, or the failure as the jam preparation reports it ("Download failed" or
        "Download error: " and the reason). */
    std::function<void (bool ok, const juce::String& failure)> onEnded;
    /** The request in transfer is given up (unanswered too long): the connection forgets it, so the
        next request can go out. Called before the queue fails. */
    std::function<void()> onRequestAbandoned;
    /** A stem arrived whole and is stored: the song's present stems changed. */
    std::function<void()> onStemStored;
    /** The transfer text or the downloading state changed. */
    std::function<void()> onChanged;

    /** Queues the song's missing stems in stem order and returns how many; nothing while a queue runs. */
    int fill (const DownloadedSong& song);
    /** Marks the queue as running and requests its first stem (an empty queue ends at once). */
    void start();

    bool isDownloading() const noexcept { return downloading; }
    int queuedCount() const noexcept { return queue.size(); }
    const juce::String& getText() const noexcept { return text; }
    void setText (const juce::String& newText);

    /** A chunk of the stem in transfer arrived: shows its percent and what is still queued. */
    void showProgress (juce::int64 received, juce::int64 total);
    /** Notes that the host is still sending, for this request or one given up before it (resets
        the wait for an answer). */
    void noteActivity() { lastActivityMs = clock(); }
    /** The host ended a stem's transfer (its ids are not compared: one stem is in transfer at a time). */
    void stemFinished (bool ok, const juce::String& error);
    /** Fails the request the host has left unanswered too long, after onRequestAbandoned. */
    void checkTimeout();
    /** Forgets the queue and the request in transfer, and clears the text (the connection ended). */
    void clear();

    static constexpr int requestTimeoutMs = 30000;
    static constexpr const char* noAnswerText = "No answer from the host.";

private:
    void requestNext();
    void fail (const juce::String& shown, const juce::String& failure);
    void finish();
    const DownloadedStem* findCurrent() const;
    bool currentIsPresent() const;
    void changed();

    DownloadedSongStore& store;
    RequestStem request;
    Clock clock;

    juce::Array<StemDownload> queue;
    StemDownload current;
    juce::File currentTarget; // where the stem in transfer is written
    bool downloading = false;
    bool awaiting = false; // a request is out and not yet finished
    juce::uint32 lastActivityMs = 0;
    juce::String text;

    friend struct MusicianViewProbe;
    JUCE_DECLARE_NON_COPYABLE (StemDownloadQueue)
};
} // namespace corvala
