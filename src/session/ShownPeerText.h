#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** A text from the host (a name, a reason, a song or stem name) as the musician's window shows it. */
inline juce::String shownPeerText (const juce::String& text)
{
    return text; // TODO(merge): cleanPeerText
}
} // namespace corvala
