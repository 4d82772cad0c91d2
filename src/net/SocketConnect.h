#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace corvala
{
/** Connects socket to host:port within timeoutMs, waiting in slices of at most 100 ms and giving up
    as soon as shouldAbort returns true, so a thread stopping the connection never waits for a pending
    connect (JUCE's own connect cannot be interrupted, not even by closing the socket). Name lookups
    of non-numeric hosts run aside and are abandoned the same way. On success the socket is connected
    and blocking, with the same options as a socket JUCE connects itself. */
bool connectSocket (juce::StreamingSocket& socket, const juce::String& host, int port, int timeoutMs,
                    const std::function<bool()>& shouldAbort);

/** Shuts the socket's stream down in both directions without closing it: a blocked read or write on
    another thread returns at once, while the socket object stays valid until its owner closes it. */
void shutdownSocket (const juce::StreamingSocket& socket);

/** Limits how long one blocking read on the socket waits for data (0: no limit). */
void setReceiveTimeout (const juce::StreamingSocket& socket, int milliseconds);
} // namespace corvala
