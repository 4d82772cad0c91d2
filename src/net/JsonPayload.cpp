/*
 * Turns a message's payload into a var in two steps, bytes to text and text to JSON.
 */
#include "net/JsonPayload.h"

#include "net/TolerantUtf8.h"

namespace corvala
{
juce::var parseJsonPayload (const Message& message)
{
    const auto text = decodeUtf8Tolerantly (message.payload.getData(), message.payload.getSize());
    juce::var result;
    // On failure a fresh void var is returned, whatever the parser left in result.
    if (juce::JSON::parse (text, result).failed())
        return {};
    return result;
}
} // namespace corvala
