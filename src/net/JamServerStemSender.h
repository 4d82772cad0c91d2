#pragma once

#include <deque>

#include "net/JamServerConnection.h"

namespace corvala
{
/** Sends the stems a musician requests, one after another in the order asked, on a thread of its
    own so that the connection keeps reading (voice, chat, jam state) while a stem goes out. Made on
    the first request, it lives as long as its connection.

    Every request is answered exactly once and in order, a refused one too: the musician pairs each
    stemEnd with the oldest request it still waits for. */
class JamServer::Connection::StemSender : public juce::Thread
{
public:
    explicit StemSender (Connection& owner);
    ~StemSender() override;

    enum class Outcome
    {
        queued,
        refused,    // too many wait: it gets its stemEnd with refusedText in its turn
        overflowing // too many refusals wait as well: nothing was queued
    };

    /** Queues a request, or its refusal when too many already wait. */
    Outcome request (const juce::String& songId, const juce::String& stemId);
    /** Asks the thread to end and waits for it; the connection's queue must already refuse new
        messages, so a stem waiting for room gives up. */
    void stop();

    static constexpr size_t maxWaitingRequests = 16;
    /** Refusals kept for their turn; beyond them the musician is not waiting for answers. */
    static constexpr size_t maxWaitingRefusals = 64;
    static constexpr const char* refusedText = "Too many stem requests are waiting.";

private:
    struct Request
    {
        juce::String songId, stemId;
        bool refused = false;
    };

    void run() override;
    bool nextRequest (Request& next);

    Connection& connection;
    juce::CriticalSection lock;
    std::deque<Request> requests;
    size_t waitingStems = 0, waitingRefusals = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemSender)
};
} // namespace corvala
