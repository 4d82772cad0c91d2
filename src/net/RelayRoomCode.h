#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** Room codes as the relay issues them: ten characters from digits and the upper-case letters
    without I, L, O and U. What a musician types is read the way the relay reads it. Older relays
    issue six characters from A-Z and 0-9, in which O, I and L are letters of their own. */
struct RelayRoomCode
{
    static constexpr int length = 10;

    /** What the room-code field lets through: letters in either case (look-alikes included) and digits. */
    static constexpr const char* typedCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

    /** Trimmed and upper-cased; in a code of ten characters O is read as 0 and I or L as 1. */
    static juce::String normalise (const juce::String& typed);
};
} // namespace corvala
