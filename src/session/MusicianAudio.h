#pragma once

#include <functional>

#include "audio/PlayCaptureEngine.h"
#include "audio/VoiceChat.h"
#include "session/InstrumentControl.h"
#include "session/MusicianJam.h"
#include "session/TalkControl.h"

namespace corvala
{
/**
    The musician's audio settings behind its Audio page: the device's latency as the page reports it,
    the manual offset, the talk microphone, the instrument and the stream switches. Built with the
    session; the stream switches are applied to the engine at once.

    Message thread only.
*/
class MusicianAudio
{
public:
    using JamPhase = std::function<MusicianJamPhase()>;

    MusicianAudio (PlayCaptureEngine& engine, VoiceChat& voiceChat, JamPhase phase);

    TalkControl talk;
    InstrumentControl instrument;

    /** The musician's talk microphone: its keys, and muted while the player plays or the jam counts
        down or runs. */
    static TalkControl::Options talkOptions (std::function<bool()> previewPlaying, JamPhase jamPhase);
    /** The musician's instrument: loaded through the engine, refused while the jam counts down or runs. */
    static InstrumentControl::Options instrumentOptions (PlayCaptureEngine& engine, JamPhase jamPhase);
    /** The jam counts down or runs: the part is being played and sent. */
    static bool isJamLive (MusicianJamPhase phase) noexcept;

    /** A device change stops the engine's callback and may change its rate: the backing would play
        at the wrong speed and the part drift. Refused while the jam counts down or runs. */
    bool canChangeDevice() const { return !isJamLive (jamPhase()); }
    static constexpr const char* deviceLockedText =
        "A jam is counting in or running - the audio device can be changed once it has ended.";

    //==============================================================================
    // Latency and offset
    /** Driver, reported latency and manual offset, one line each. */
    juce::String latencyText() const;
    /** The hint under the offset: whether the driver reports exact latencies. */
    struct Hint
    {
        juce::String text;
        bool exact = false; ///< ASIO: the success line, else the tip
    };
    Hint latencyHint() const;

    /** The offset shown: the one being dragged, else the stored one. */
    double getManualOffsetMs() const { return dragging ? draggedOffsetMs : engine.getManualOffsetMs(); }
    /** Stores the offset; during a drag it is shown at once and stored when the drag ends, so the
        settings file is written once per drag rather than at every step. */
    void setManualOffsetMs (double ms);
    void beginManualOffsetDrag();
    void endManualOffsetDrag();
    static constexpr double minOffsetMs = -250.0, maxOffsetMs = 250.0, offsetStepMs = 0.5;

    //==============================================================================
    // What feeds the stream output
    void setStreamIncludesSong (bool on);
    void setStreamIncludesInput (bool on);
    void setStreamIncludesTalk (bool on);

private:
    PlayCaptureEngine& engine;
    JamPhase jamPhase;
    bool dragging = false;
    double draggedOffsetMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE (MusicianAudio)
};
} // namespace corvala
