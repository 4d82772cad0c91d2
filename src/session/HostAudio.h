#pragma once

#include <functional>

#include "audio/HostMixEngine.h"
#include "audio/VoiceChat.h"
#include "net/JamServer.h"
#include "session/HostPreview.h"
#include "session/HostRecordingOffers.h"
#include "session/InstrumentControl.h"
#include "session/TalkControl.h"

namespace corvala
{
/**
    The host's audio settings and local playback behind its Audio page and mixer: the talk microphone,
    the instrument, the preview player, the host input's strip settings, the stream switches and the
    recording offers. Built with the session; the settings are applied to the engine at once.

    Message thread only.
*/
class HostAudio
{
public:
    struct JamState
    {
        std::function<bool()> idle; ///< no jam loading, prepared or running
        std::function<bool()> live; ///< the jam counts down or runs
    };

    HostAudio (HostMixEngine& engine, VoiceChat& voiceChat, JamServer& server, JamState jam);

    TalkControl talk;
    InstrumentControl instrument;
    HostPreview preview;
    HostRecordingOffers offers;

    /** Device and instrument changes stop the engine's callback and would stall a jam: refused until
        the jam is idle. */
    bool canChangeDevice() const { return jam.idle(); }
    static constexpr const char* deviceLockedText =
        "A jam is prepared or running - stop it before changing the audio device.";

    //==============================================================================
    // The host's own input ("My Instrument")
    float getInputGainDb() const;
    void setInputGainDb (float dB);
    /** true: the host does not hear its own input. */
    bool isMonitorMuted() const;
    void setMonitorMuted (bool muted);
    /** true: the input stays out of recordings and the stream. */
    bool isCaptureMuted() const;
    void setCaptureMuted (bool muted);

    //==============================================================================
    // What feeds the stream output
    void setStreamIncludesMix (bool on);
    void setStreamIncludesInput (bool on);
    void setStreamIncludesTalk (bool on);

    //==============================================================================
    bool getAutoRecordJam() const noexcept { return autoRecordJam; }
    void setAutoRecordJam (bool on);

private:
    HostMixEngine& engine;
    JamState jam;
    bool autoRecordJam = false;

    JUCE_DECLARE_NON_COPYABLE (HostAudio)
};
} // namespace corvala
