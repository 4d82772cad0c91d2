#pragma once

#include <juce_core/juce_core.h>

#include "net/wire/PeerText.h"

namespace corvala
{
/** A text from the host (a name, a reason, a song or stem name) as the musician's window shows it:
    cleaned of controls and cut to a length a status line can hold. */
inline juce::String shownPeerText (const juce::String& text)
{
    return cleanPeerText (text, 200);
}
} // namespace corvala
