/*
 * Brings a typed room code into one spelling.
 */
#include "net/RelayRoomCode.h"

namespace corvala
{
juce::String RelayRoomCode::normalise (const juce::String& typed)
{
    const auto code = typed.trim().toUpperCase();
    // "abcdeoil23" becomes "ABCDE01123", while the six characters "oil123" only become "OIL123".
    return code.length() == length ? code.replaceCharacters ("OIL", "011") : code;
}
} // namespace corvala
