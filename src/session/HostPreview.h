#pragma once

#include <functional>
#include <memory>

#include <juce_events/juce_events.h>

#include "audio/HostMixEngine.h"
#include "storage/LibrarySong.h"
#include "storage/SongLoader.h"

namespace corvala
{
/**
    The host's local player: loads a library song into the engine's preview (decoded in the
    background; only the newest request counts), plays, pauses, stops and seeks it, records it while
    it plays when the user asked for that, and keeps it at its speed when the device changes its rate
    (the song is decoded again at the new rate, its mix kept).

    Message thread only.
*/
class HostPreview : private juce::ChangeListener
{
public:
    /** jamIdle: the host's jam is idle (a preview plays and loads only then). */
    HostPreview (HostMixEngine& engine, std::function<bool()> jamIdle);
    ~HostPreview() override;

    /** What a load ended with, for the status line. */
    struct Outcome
    {
        bool ok = false;
        juce::String status;
    };

    /** A load finished (ok: the engine holds the new preview) or a preview was dropped. */
    std::function<void (const Outcome&)> onLoaded;
    /** A line for the host's log (automatic recording). */
    std::function<void (const juce::String&)> onLog;

    //==============================================================================
    /** Starts decoding song at the device's rate. Returns the status line to show; ok false when
        nothing was started (no device, or a jam is on). */
    Outcome load (const LibrarySong& song);
    /** Drops every decode still under way (Prepare Jam, leaving). */
    void dropPending() noexcept { ++generation; }
    /** Drops pending decodes and the preview itself (Prepare Jam). */
    void unload();
    bool isLoading() const noexcept { return loading; }

    /** Puts a recording from the Recordings window into the preview. The newest load wins: library
        songs still decoding are dropped, and when one was, onLoaded reports the recording. */
    bool loadRecording (const juce::String& recordingId, std::vector<songloader::DecodedStem>& tracks,
                        juce::String& error);

    //==============================================================================
    bool isLoaded() const { return engine.hasPreview(); }
    bool isPlaying() const { return engine.isPreviewPlaying(); }
    /** Plays, or pauses while playing. */
    void playPause();
    /** Stops and rewinds. */
    void stop();
    void seek (double seconds) { engine.setPreviewPosition (seconds); }
    double getPosition() const { return engine.getPreviewPositionSeconds(); }
    double getLength() const { return engine.getPreviewLengthSeconds(); }

    //==============================================================================
    bool getAutoRecord() const noexcept { return autoRecord; }
    /** Stores the choice ("autoRecordOnPreview") and applies it at once. */
    void setAutoRecord (bool on);
    /** Starts or ends the automatic song recording; every timer tick. A start that failed is not
        tried again until the preview stops. */
    void updateAutoRecord();

private:
    struct Request;

    void startDecode (std::shared_ptr<Request> request);
    void decoded (const std::shared_ptr<Request>& request, songloader::Result& result);
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void reloadAtDeviceRate();
    void report (bool ok, const juce::String& status);

    HostMixEngine& engine;
    std::function<bool()> jamIdle;
    int generation = 0;
    bool loading = false;
    /** The library song the preview holds (or is loading), for a reload at another rate. */
    std::shared_ptr<Request> current;
    bool autoRecord = false;
    bool autoRecordFailed = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (HostPreview)
    JUCE_DECLARE_NON_COPYABLE (HostPreview)
};
} // namespace corvala
