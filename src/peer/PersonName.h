#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** The most UTF-8 bytes of a person's name: a voice chunk carries no more, so two names that agree
    in these bytes would be one talker. */
constexpr int maxPersonNameBytes = 255;

/**
    A person's name (a musician's at sign-in, the host's own) as it is stored, shown and compared:
    surrogate pairs (as juce::JSON reads escaped characters past U+FFFF) joined, characters drawn as
    nothing (Default_Ignorable_Code_Point) removed - but for the controls cleanPeerText shows as a
    space -, then cleaned like any peer text (cleanPeerText), cut to maxShownPeerTextLength characters
    and maxPersonNameBytes bytes on a character boundary, and trimmed. Two names drawn alike therefore come out equal;
   letters with marks ("Bób") stay apart from those without. Any thread.
*/
juce::String personName (const juce::String& text);

/** True for a code point of the Default_Ignorable_Code_Point set (zero-width space, soft hyphen,
    byte order mark, variation selectors, the tag block, Hangul fillers, ...). */
bool isDrawnAsNothing (juce::juce_wchar c) noexcept;
} // namespace corvala
