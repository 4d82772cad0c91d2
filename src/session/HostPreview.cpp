/*
 * Loads a song or recording into the engine's preview, controls its playback and records it
 * automatically if wanted. load() starts an asynchronous decode whose result returns to decoded(),
 * where a generation number rejects outdated results. The request stays in current so that a
 * change of device rate can decode the same song again with its mixer settings and position. A jam
 * has priority: loading and playing require jamIdle().
 */
#include "session/HostPreview.h"

#include <cmath>

#include "peer/PeerNames.h"
#include "session/GuardedCallback.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace corvala
{
/** One decode of a library song for the preview, and what a reload carries over. */
struct HostPreview::Request
{
    juce::String songName;
    std::vector<songloader::StemRequest> stems;
    // Effects are kept apart from the stem requests, which carry gain and mute only; decoded()
    // applies them once the engine holds the stems.
    std::vector<FxSettings> fx; // per stem; empty for a first load
    double position = 0.0;
    bool reload = false;
    int generation = 0;
};

namespace
{
juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}

// A gain of 0.5 gives about -6 dB and 1.0 gives 0 dB. Zero needs its own case because its
// logarithm is minus infinity.
float decibelsOf (float gain)
{
    // The engine's gain rule read backwards; silence is anything at or below -100 dB.
    return gain > 0.0f ? 20.0f * std::log10 (gain) : -100.0f;
}
} // namespace

HostPreview::HostPreview (HostMixEngine& mixEngine, std::function<bool()> isJamIdle)
    : engine (mixEngine), jamIdle (std::move (isJamIdle))
{
    autoRecord = (bool) readSetting (settingskeys::autoRecordOnPreview, false);
    engine.deviceManager.addChangeListener (this);
}

HostPreview::~HostPreview()
{
    // The device manager keeps a plain pointer to its listener, so it must be withdrawn before
    // this object goes.
    engine.deviceManager.removeChangeListener (this);
}

//==============================================================================
HostPreview::Outcome HostPreview::load (const LibrarySong& song)
{
    if (!jamIdle())
        return { false, "A jam is active - stop it before previewing a song." };
    // The stems are decoded to the device's rate, so there must be a valid one before decoding
    // starts.
    if (!engine.isDeviceOpen() || engine.getDeviceSampleRate() <= 0.0)
        return { false, "No audio device active - check Settings > Audio." };

    auto request = std::make_shared<Request>();
    request->songName = song.name;
    for (const auto& stem : song.stems)
        request->stems.push_back ({ peerNamedChild (song.folder, stem.fileName), stem.name, 0.0f, false });

    startDecode (request);
    return { true, "Loading " + quoted (song.name) + " for preview..." };
}

void HostPreview::startDecode (std::shared_ptr<Request> request)
{
    // The new number outdates every earlier request: if song B is loaded as 2 while A is still
    // decoding as 1, A's result is dropped when it arrives.
    request->generation = ++generation;
    loading = true;
    current = request;
    songloader::decodeAsync (request->stems, engine.getDeviceSampleRate(),
                             guardedCallback (*this,
                                              [request] (HostPreview& preview, std::shared_ptr<songloader::Result> r)
                                              { preview.decoded (request, *r); }));
}

void HostPreview::decoded (const std::shared_ptr<Request>& request, songloader::Result& result)
{
    // A newer load or a jam preparation has taken over since, or the jam itself.
    if (request->generation != generation)
        return;
    // Cleared only after the generation check, since an outdated result must not end the loading
    // state of a newer request.
    loading = false;
    if (!jamIdle())
        return;

    auto error = result.ok ? juce::String() : result.error;
    // The engine is tried only after a successful decode, and it fills in error if it refuses, so
    // one failure path below serves both cases.
    if (error.isEmpty() && engine.loadPreview (request->songName, result.stems, error))
    {
        for (size_t i = 0; i < request->fx.size(); ++i)
            engine.setPreviewStemFx ((int) i, request->fx[i]);
        if (request->reload)
        {
            // The position is in seconds and so holds at any rate: 30 s is sample 1,323,000 at
            // 44.1 kHz and 1,440,000 at 48 kHz.
            engine.setPreviewPosition (request->position);
        }
        report (true, "Loaded " + quoted (request->songName) + " - press Play.");
        return;
    }

    current.reset();
    report (false, "Preview failed: " + error);
}

bool HostPreview::loadRecording (const juce::String& recordingId, std::vector<songloader::DecodedStem>& tracks,
                                 juce::String& error)
{
    // A recording that fails to load leaves a pending song load and current as they were.
    if (!engine.loadPreview (recordingId, tracks, error))
        return false;

    const auto droppedLoad = loading;
    dropPending();
    loading = false;
    current.reset(); // not a library song: a rate change cannot decode it again
    // The dropped load will never report, so the owner is told here what was loaded in its place.
    if (droppedLoad)
        report (true, "Loaded " + quoted (recordingId) + " - press Play.");
    return true;
}

void HostPreview::unload()
{
    dropPending();
    loading = false;
    current.reset();
    engine.stopPreview();
}

void HostPreview::report (bool ok, const juce::String& status)
{
    if (onLoaded)
        onLoaded ({ ok, status });
}

//==============================================================================
void HostPreview::playPause()
{
    // Pausing is checked first and needs no idle jam; only starting does.
    if (engine.isPreviewPlaying())
        engine.pausePreview();
    else if (engine.hasPreview() && jamIdle())
        engine.playPreview();
}

void HostPreview::stop()
{
    engine.stopPreviewPlayback();
}

//==============================================================================
void HostPreview::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Device changes that keep the rate are ignored, as is a device without one; stems that still
    // match are not decoded again.
    const auto rate = engine.getDeviceSampleRate();
    if (!engine.hasPreview() || rate <= 0.0 || rate == engine.getPreviewSampleRate() || !jamIdle())
        return;
    reloadAtDeviceRate();
}

void HostPreview::reloadAtDeviceRate()
{
    // The engine has stopped the stems decoded for the old rate: they would play at the wrong speed.
    if (current == nullptr || current->songName != engine.getPreviewName())
    {
        // Not a library song (a recording from the Recordings window): its owner loads it again.
        engine.stopPreview();
        report (false, "The audio device changed its rate - load the recording again.");
        return;
    }

    // A copy, because a decode still under way may share the old request. Its effects list is
    // cleared below, as a second reload would otherwise append to the first one's.
    auto request = std::make_shared<Request> (*current);
    request->reload = true;
    request->position = engine.getPreviewPositionSeconds();
    request->fx.clear();
    for (int i = 0; i < (int) request->stems.size(); ++i)
    {
        // Taken from the engine rather than the request, so changes made in the mixer since
        // loading survive the reload.
        request->stems[(size_t) i].gainDb = decibelsOf (engine.getPreviewStemGain (i));
        request->stems[(size_t) i].mute = engine.isPreviewStemMuted (i);
        request->fx.push_back (engine.getPreviewStemFx (i));
    }
    startDecode (request);
}

//==============================================================================
void HostPreview::setAutoRecord (bool on)
{
    autoRecord = on;
    writeSetting (settingskeys::autoRecordOnPreview, on);
    // Applied at once, so switching it during playback starts or stops the recording.
    updateAutoRecord();
}

// Compares what should be happening with what the engine is doing, so repeated calls change
// nothing while both agree.
void HostPreview::updateAutoRecord()
{
    const auto active = jamIdle() && engine.isPreviewPlaying();

    if (autoRecord && active && !engine.isSongRecording() && !autoRecordFailed)
    {
        juce::String error;
        if (engine.startSongRecording (error))
        {
            if (onLog)
                onLog ("Auto-record: recording " + quoted (engine.getPreviewName()));
        }
        else
        {
            // Stops a failing start from being tried and logged again on every call; the mark is
            // lifted below once playback ends or a jam begins.
            autoRecordFailed = true;
            if (onLog)
                onLog ("Auto-record failed: " + error);
        }
    }

    if (engine.isSongRecording() && !(active && autoRecord))
        engine.stopSongRecording();

    if (!active)
        autoRecordFailed = false;
}
} // namespace corvala
