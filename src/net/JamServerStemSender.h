#pragma once

#include <deque>
#include <utility>

#include "net/JamServerConnection.h"

namespace corvala
{
/** Sends the stems a musician requests, one after another in the order asked, on a thread of its
    own so that the connection keeps reading (voice, chat, jam state) while a stem goes out. Made on
    the first request, it lives as long as its connection. */
class JamServer::Connection::StemSender : public juce::Thread
{
public:
    explicit StemSender (Connection& owner);
    ~StemSender() override;

    /** Queues a request; false when too many already wait (the musician asks for one at a time). */
    bool request (const juce::String& songId, const juce::String& stemId);
    /** Asks the thread to end and waits for it; the connection's queue must already refuse new
        messages, so a stem waiting for room gives up. */
    void stop();

    static constexpr size_t maxWaitingRequests = 16;

private:
    void run() override;
    bool nextRequest (std::pair<juce::String, juce::String>& next);

    Connection& connection;
    juce::CriticalSection lock;
    std::deque<std::pair<juce::String, juce::String>> requests;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemSender)
};
} // namespace corvala
