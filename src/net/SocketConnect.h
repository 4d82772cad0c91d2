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

/** Turns on TCP keep-alive with short timings and bounds how long sent data may stay unacknowledged,
    so a peer whose network vanished is noticed within about keepAliveDeadMs, idle or not, without
    anything on the wire changing. connectSocket does this for every socket it connects. */
void enableKeepAlive (const juce::StreamingSocket& socket);
/** The same for a raw descriptor. */
void enableKeepAlive (int fd);

/** Keep-alive timings: the first probe after this much silence, then one probe per interval, and the
    connection ends after the count of unanswered probes or once sent data stays unacknowledged for
    keepAliveDeadMs. */
constexpr int keepAliveIdleSeconds = 10;
constexpr int keepAliveIntervalSeconds = 5;
constexpr int keepAliveProbes = 3;
constexpr int keepAliveDeadMs = 25000;

/** Limits how long one blocking read on the socket waits for data (0: no limit). */
void setReceiveTimeout (const juce::StreamingSocket& socket, int milliseconds);
} // namespace corvala
