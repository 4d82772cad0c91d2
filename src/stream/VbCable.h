#pragma once

#include <functional>

#include <juce_core/juce_core.h>

/**
    The virtual cable the stream output plays into: "CABLE Input" is the output the program plays
    into, "CABLE Output" the microphone the chat service records.
*/
namespace corvala::vbcable
{
/** Receives each installation status: the text, whether it is the last one, and whether all
    went well so far. Always called on the message thread. */
using StatusCallback = std::function<void (const juce::String& message, bool finished, bool ok)>;

/** True when an output whose name contains "CABLE Input" and an input whose name contains
    "CABLE Output" exist (ignoring case). Message thread. */
bool isInstalled();

/**
    Creates the cable on a background thread and returns at once; onStatus receives every status
    in order on the message thread (it may outlive its caller: hold a safe pointer). On failure the
    last status says why and what to check. Installations run one after another; one that finds
    the cable present changes nothing.
*/
void installAsync (StatusCallback onStatus);

inline constexpr const char* startedText = "Creating VB-CABLE on the sound server ...";
inline constexpr const char* installedText =
    "VB-CABLE created: play into 'CABLE Input', record 'CABLE Output'. Corvala detects the cable automatically.";
inline constexpr const char* notStartedText = "Could not create the cable.";
// The cable is made by the sound server itself: no download or setup program would help here.
inline constexpr const char* fallbackSentence =
    " Check that the sound server (PulseAudio or PipeWire) is running, then try again.";
} // namespace corvala::vbcable
