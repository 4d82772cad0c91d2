#pragma once

#include <juce_core/juce_core.h>

#include "peer/PeerText.h"

namespace corvala
{
/** A text from a peer (a name, a reason, a song or stem name) as a window or a log line shows it:
    cleaned of controls and cut to a length a status line can hold. */
inline juce::String shownPeerText (const juce::String& text)
{
    return cleanPeerText (text, maxShownPeerTextLength);
}

/** A peer's name as a line of the host's log shows it: shown, and quoted to stand apart. */
inline juce::String loggedPeerName (const juce::String& name)
{
    return quotedPeerName (shownPeerText (name));
}

/** A line of the host's log as its window shows it: whole, however long (the window wraps it,
    continuation rows indented), with any control that slipped in made a space so the entry stays on
    its own line. The peers' texts in it were cleaned and cut where the line was made. */
inline juce::String shownLogLine (const juce::String& line)
{
    return cleanPeerText (line, juce::jmax (1, line.length()));
}
} // namespace corvala
