#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/**
    Makes text that came from a peer safe to put on a screen or into a log line: a chat text, a
    musician's name, anything a peer chose.

    Every run of control characters (U+0000-001F including NUL, tab, CR, LF and vertical tab,
    U+007F-009F), line and paragraph separators (U+2028, U+2029) and bidirectional controls
    (U+061C, U+200E, U+200F, U+202A-202E, U+2066-2069) becomes one space, so the text stays on
    its own line and cannot reorder what is shown around it. The result holds at most maxLength
    characters (code points; maxLength <= 0 gives an empty text). Any thread.
*/
juce::String cleanPeerText (const juce::String& text, int maxLength);

/** True for the characters cleanPeerText replaces with a space. */
bool isReplacedInPeerText (juce::juce_wchar c) noexcept;

/** A peer's name as a log line shows it: in double quotes, so it stands apart from the line's own
    words whatever it holds, with each quote inside doubled so that its end stays clear
    (Ann "Drums" -> "Ann ""Drums"""). The name was cleaned and cut where it was received. */
juce::String quotedPeerName (const juce::String& name);

/** The most characters of a peer's text that a window or a log line shows: a name, a reason, a song
    or stem name. A musician's name is cut to it at sign-in. */
constexpr int maxShownPeerTextLength = 200;
} // namespace corvala
