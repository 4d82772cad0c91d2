#pragma once

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/** The description of the cable's playback side, and of its recording side. */
inline constexpr const char* cableInputDescription = "CABLE Input";
inline constexpr const char* cableOutputDescription = "CABLE Output";

/**
    Creates the virtual cable on the sound server where it is missing: a null sink described
    "CABLE Input" and a source described "CABLE Output" remapped from that sink's monitor, so that
    what is played into the one is recorded from the other. A half that exists already (any sink or
    non-monitor source whose description contains the text, ignoring case) is kept, so a second call
    changes nothing. The devices live as long as the sound server runs.

    Returns true when both halves exist afterwards; otherwise false with the reason in error.
    Blocks for up to a few seconds; call it from a worker thread (never from a libpulse callback).
*/
bool createPulseCable (juce::String& error);
} // namespace corvala::platform
