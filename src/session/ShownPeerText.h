#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** Text a peer sent (a name, an error, a room code) as it may be shown in one line of the log or a
    list: line breaks and other control characters become blanks, as the chat panel shows them. */
// TODO(merge): cleanPeerText - use the one shared cleaning of peer text here once it lands.
inline juce::String shownPeerText (const juce::String& text)
{
    const auto flat = text.replace ("\r\n", " ");
    juce::String shown;
    shown.preallocateBytes (flat.getNumBytesAsUTF8());
    for (auto p = flat.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        shown += (c < 0x20 || c == 0x7f) ? (juce::juce_wchar) ' ' : c;
    }
    return shown;
}
} // namespace corvala
