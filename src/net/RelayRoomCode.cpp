#include "net/RelayRoomCode.h"

namespace corvala
{
juce::String RelayRoomCode::normalise (const juce::String& typed)
{
    return typed.trim().toUpperCase().replaceCharacters ("OIL", "011");
}
} // namespace corvala
