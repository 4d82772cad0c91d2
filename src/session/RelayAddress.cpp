/*
 * Splits a relay address into host and port by one of three forms: bracketed, with a colon, or a
 * bare host.
 */
#include "session/RelayAddress.h"

namespace corvala
{
RelayAddress parseRelayAddress (const juce::String& text, const juce::String& builtInHost, int defaultPort)
{
    const auto address = text.trim();
    juce::String host, portText;

    // Brackets are tried first because an IPv6 literal has colons of its own: "[::1]:5000" gives
    // the host "::1" and the port text "5000".
    if (address.startsWithChar ('[') && address.containsChar (']'))
    {
        host = address.substring (1, address.indexOfChar (']'));
        const auto rest = address.fromFirstOccurrenceOf ("]", false, false).trim();
        if (rest.startsWithChar (':'))
            portText = rest.substring (1);
    }
    else if (address.containsChar (':'))
    {
        host = address.upToFirstOccurrenceOf (":", false, false);
        portText = address.fromFirstOccurrenceOf (":", false, false);
    }
    else
    {
        host = address;
    }

    host = host.trim();
    // Read as 64 bits, so 5000000000 is cut to 65535 before the cast to int instead of wrapping.
    const auto port = portText.trim().getLargeIntValue();
    return { host.isNotEmpty() ? host : builtInHost,
             port > 0 ? (int) juce::jmin<juce::int64> (port, 65535) : defaultPort };
}
} // namespace corvala
