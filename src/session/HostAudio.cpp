/*
 * Connects the host's stored audio settings to the mix engine. The constructor builds the controls
 * and loads the stored values into the engine; after that the engine's setters here change the
 * engine and the setting together. The gain and mute getters read the settings, not the engine, so
 * a change made to only one side would leave the two apart. The functions given to the controls
 * hold the engine by reference, so it must outlive them.
 */
#include "session/HostAudio.h"

#include "audio/HostMixEngine.h"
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

TalkControl::Options talkOptions (HostMixEngine& engine, const HostAudio::JamState& jam)
{
    TalkControl::Options options;
    options.deviceKey = settingskeys::hostStreamTalkDevice;
    options.streamTalkKey = settingskeys::hostStreamTalkEnabled;
    options.songPlaying = [&engine] { return engine.isPreviewPlaying(); };
    options.jamLive = jam.live;
    options.unavailableReason = "Start a server (Connect menu) to talk with the band.";
    return options;
}

InstrumentControl::Options instrumentOptions (HostMixEngine& engine, const HostAudio::JamState& jam)
{
    InstrumentControl::Options options;
    options.load = [&engine] (const juce::String& path, juce::String& error)
    { return engine.loadInstrument (path, error); };
    options.unload = [&engine] { engine.unloadInstrument(); };
    options.startupKey = settingskeys::hostLoadVstOnStartup;
    options.midiKey = settingskeys::hostMidiInput;
    options.loadedSuffix = " (mixed into your output, stream and recordings)";
    options.noPluginText = "No plugin - only the hardware input is used.";
    // Copies the function, because jam refers to a constructor parameter that is gone when busy is
    // called later.
    options.busy = [idle = jam.idle] { return !idle(); };
    return options;
}
} // namespace

// Members are built in the order the class declares them: the four controls copy what they need
// from jamState before jam moves it away. Declaring jam above them would hand them empty
// functions.
HostAudio::HostAudio (HostMixEngine& mixEngine, VoiceChat& voiceChat, JamServer& server, JamState jamState)
    : talk (voiceChat, mixEngine.streamOutput.talkEnabled, talkOptions (mixEngine, jamState))
    , instrument (mixEngine.instrument, instrumentOptions (mixEngine, jamState))
    , preview (mixEngine, jamState.idle)
    , offers (server, [&mixEngine] (const juce::File& folder) { return mixEngine.isFinishingRecording (folder); })
    , engine (mixEngine)
    , jam (std::move (jamState))
{
    // Before the engine's device runs.
    engine.hostGain = gainFromDb (getInputGainDb());
    engine.monitorMute = isMonitorMuted();
    engine.captureMute = isCaptureMuted();
    engine.streamIncludeMix = readFlag (settingskeys::hostStreamIncludeMix, true);
    engine.streamIncludeInput = readFlag (settingskeys::hostStreamIncludeInput, true);
    engine.streamOutput.talkEnabled = readFlag (settingskeys::hostStreamTalkEnabled, true);
    autoRecordJam = readFlag (settingskeys::autoRecordOnJam, false);
}

float HostAudio::getInputGainDb() const
{
    return (float) (double) readSetting (settingskeys::hostInputGainDb, 0.0);
}

void HostAudio::setInputGainDb (float dB)
{
    // The engine gets the converted gain and the setting keeps the decibels, so getInputGainDb
    // needs no conversion back.
    engine.hostGain = gainFromDb (dB);
    writeSetting (settingskeys::hostInputGainDb, dB);
}

bool HostAudio::isMonitorMuted() const
{
    // Falls back to muted while isCaptureMuted falls back to false: without stored settings the
    // input is recorded and streamed, but the host does not hear it.
    return readFlag (settingskeys::hostInputMute, true);
}

void HostAudio::setMonitorMuted (bool muted)
{
    engine.monitorMute = muted;
    writeSetting (settingskeys::hostInputMute, muted);
}

bool HostAudio::isCaptureMuted() const
{
    return readFlag (settingskeys::hostInputCaptureMute, false);
}

void HostAudio::setCaptureMuted (bool muted)
{
    engine.captureMute = muted;
    writeSetting (settingskeys::hostInputCaptureMute, muted);
}

void HostAudio::setStreamIncludesMix (bool on)
{
    engine.streamIncludeMix = on;
    writeSetting (settingskeys::hostStreamIncludeMix, on);
}

void HostAudio::setStreamIncludesInput (bool on)
{
    engine.streamIncludeInput = on;
    writeSetting (settingskeys::hostStreamIncludeInput, on);
}

void HostAudio::setStreamIncludesTalk (bool on)
{
    // The talk control was given this same flag and settings key, so both act on one state.
    engine.streamOutput.talkEnabled = on;
    writeSetting (settingskeys::hostStreamTalkEnabled, on);
}

void HostAudio::setAutoRecordJam (bool on)
{
    // Nothing goes to the engine here; the flag is only kept for getAutoRecordJam.
    autoRecordJam = on;
    writeSetting (settingskeys::autoRecordOnJam, on);
}
} // namespace corvala
