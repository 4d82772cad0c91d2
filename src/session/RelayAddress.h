#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** Where the relay server is: a host name or address and a TCP port. */
struct RelayAddress
{
    juce::String host;
    int port = 0;
};

/** Reads the setting "relayAddress": a host, optionally ":" and a port, both parts trimmed. An empty
    host means builtInHost; a port that is missing, not a number or not above 0 means defaultPort; a port
    past 65535 is cut to 65535. An IPv6 literal is written in brackets ("[::1]:5000"); without brackets
    the host ends at the first ":". */
RelayAddress parseRelayAddress (const juce::String& text, const juce::String& builtInHost, int defaultPort);
} // namespace corvala
