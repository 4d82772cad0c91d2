/*
 * Wires the musician's talk microphone and instrument to the play engine and applies the saved
 * stream switches when built. The jam phase is asked through one function: it locks the instrument
 * and is passed to the talk control, so both follow the same idea of a live jam. The manual offset
 * has two homes, the engine and, during a drag, draggedOffsetMs, which reaches the engine when the
 * drag ends.
 */
#include "session/MusicianAudio.h"

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace corvala
{
namespace
{
bool readFlag (const char* key, bool fallback)
{
    return (bool) readSetting (key, fallback);
}
} // namespace

// The members are built in the order the header declares them: talk and instrument take copies of
// phase, and jamPhase, the last to use it, may then take it by move. Moving it earlier would leave
// the later ones an empty function.
MusicianAudio::MusicianAudio (PlayCaptureEngine& playEngine, VoiceChat& voiceChat, JamPhase phase)
    : talk (voiceChat, playEngine.streamOutput.talkEnabled,
            talkOptions ([&playEngine] { return playEngine.isPreviewPlaying(); }, phase))
    , instrument (playEngine.instrument, instrumentOptions (playEngine, phase))
    , engine (playEngine)
    , jamPhase (std::move (phase))
{
    // Before the engine's device runs.
    engine.streamIncludeSong = readFlag (settingskeys::streamIncludeSong, true);
    engine.streamIncludeInput = readFlag (settingskeys::streamIncludeInput, true);
    engine.streamOutput.talkEnabled = readFlag (settingskeys::streamTalkEnabled, true);
}

bool MusicianAudio::isJamLive (MusicianJamPhase phase) noexcept
{
    // The countdown counts as live too, so nothing can stop the engine's callback between the
    // count-in and the start.
    return phase == MusicianJamPhase::Countdown || phase == MusicianJamPhase::Running;
}

TalkControl::Options MusicianAudio::talkOptions (std::function<bool()> previewPlaying, JamPhase jamPhase)
{
    TalkControl::Options options;
    options.deviceKey = settingskeys::streamTalkDevice;
    options.streamTalkKey = settingskeys::streamTalkEnabled;
    options.songPlaying = std::move (previewPlaying);
    // The phase is asked at each call, not stored, so the answer follows the jam without this
    // object being told of changes.
    options.jamLive = [jamPhase = std::move (jamPhase)] { return isJamLive (jamPhase()); };
    options.unavailableReason = "Connect to a host to chat.";
    return options;
}

InstrumentControl::Options MusicianAudio::instrumentOptions (PlayCaptureEngine& engine, JamPhase jamPhase)
{
    InstrumentControl::Options options;
    // The engine is captured by reference and must outlive the options and the control built from
    // them.
    options.load = [&engine] (const juce::String& path, juce::String& error)
    { return engine.loadInstrument (path, error); };
    options.unload = [&engine] { engine.unloadInstrument(); };
    options.startupKey = settingskeys::loadVstOnStartup;
    options.midiKey = settingskeys::midiInput;
    options.loadedSuffix = " (replaces the hardware input as your signal)";
    options.noPluginText = "No plugin - the hardware input is used.";
    // Loading stops the engine's callback: the take would lose its place in the song.
    options.busy = [jamPhase = std::move (jamPhase)] { return isJamLive (jamPhase()); };
    options.busyText = "Wait until the jam has ended - changing the instrument now would stall your part.";
    return options;
}

//==============================================================================
void MusicianAudio::setManualOffsetMs (double ms)
{
    if (dragging)
        draggedOffsetMs = ms;
    else
        engine.setManualOffsetMs (ms);
}

void MusicianAudio::beginManualOffsetDrag()
{
    // Starting from the stored value means a drag that ends without a move compares equal and
    // stores nothing.
    draggedOffsetMs = engine.getManualOffsetMs();
    dragging = true;
}

void MusicianAudio::endManualOffsetDrag()
{
    // An end without a begin must not store a value left over from an earlier drag.
    if (!dragging)
        return;
    // Cleared before the engine is set, so getManualOffsetMs() reads the engine's value from here
    // on.
    dragging = false;
    if (draggedOffsetMs != engine.getManualOffsetMs())
        engine.setManualOffsetMs (draggedOffsetMs);
}

juce::String MusicianAudio::latencyText() const
{
    const auto type = engine.getDeviceTypeName();
    const auto device = engine.getDeviceName();
    auto driver = "Driver: " + (type.isNotEmpty() ? type : juce::String ("-"));
    if (device.isNotEmpty())
        driver << "  (" << device << ")";

    const auto reported = "Reported latency (in+out): " + juce::String (engine.getDeviceLatencySamples()) +
                          " samples = " + juce::String (engine.getDeviceLatencyMs(), 1) + " ms";
    // Asks this class rather than the engine, so the text follows the slider while it is being
    // dragged.
    const auto offset = "Manual offset: " + juce::String (getManualOffsetMs(), 1) + " ms";
    return driver + "\n" + reported + "\n" + offset;
}

MusicianAudio::Hint MusicianAudio::latencyHint() const
{
    if (engine.isAsioDevice())
        return { "ASIO active - exact latency values, perfect.", true };
    return { "Tip: an ASIO driver reports exact latency values - important so your recording lands perfectly in "
             "time at the host. Without ASIO, use the manual offset if needed.",
             false };
}

//==============================================================================
void MusicianAudio::setStreamIncludesSong (bool on)
{
    // The engine takes the switch at once; the setting is what the constructor reads the next
    // time, under the same key.
    engine.streamIncludeSong = on;
    writeSetting (settingskeys::streamIncludeSong, on);
}

void MusicianAudio::setStreamIncludesInput (bool on)
{
    engine.streamIncludeInput = on;
    writeSetting (settingskeys::streamIncludeInput, on);
}

void MusicianAudio::setStreamIncludesTalk (bool on)
{
    engine.streamOutput.talkEnabled = on;
    writeSetting (settingskeys::streamTalkEnabled, on);
}
} // namespace corvala
