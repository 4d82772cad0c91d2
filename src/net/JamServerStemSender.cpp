/*
 * A worker thread answers stem requests from a queue in arrival order, with refusals going through
 * the same queue so that answers keep their order. The connection's thread adds entries through
 * request(), and run() takes them out under the same lock but sends without holding it, so a long
 * stem does not block new requests.
 */
#include "net/JamServerStemSender.h"

namespace corvala
{
JamServer::Connection::StemSender::StemSender (Connection& owner)
    : juce::Thread ("corvala-stem-send"), connection (owner)
{
}

JamServer::Connection::StemSender::~StemSender()
{
    stop();
}

JamServer::Connection::StemSender::Outcome JamServer::Connection::StemSender::request (const juce::String& songId,
                                                                                       const juce::String& stemId)
{
    auto outcome = Outcome::queued;
    {
        const juce::ScopedLock sl (lock);
        // The stem being sent has already left the queue and no longer counts: with one going out
        // and 16 waiting, the next request is queued as a refusal.
        if (waitingStems >= maxWaitingRequests)
            outcome = waitingRefusals >= maxWaitingRefusals ? Outcome::overflowing : Outcome::refused;

        if (outcome == Outcome::overflowing)
            return outcome;

        const bool refused = outcome == Outcome::refused;
        requests.push_back ({ songId, stemId, refused });
        ++(refused ? waitingRefusals : waitingStems);
    }
    if (!isThreadRunning())
        startThread();
    notify();
    return outcome;
}

void JamServer::Connection::StemSender::stop()
{
    // Woken here; a stem waiting for room in the queue sees the exit flag within one wait slice.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

bool JamServer::Connection::StemSender::nextRequest (Request& next)
{
    const juce::ScopedLock sl (lock);
    if (requests.empty())
        return false;
    next = std::move (requests.front());
    requests.pop_front();
    --(next.refused ? waitingRefusals : waitingStems);
    return true;
}

void JamServer::Connection::StemSender::run()
{
    while (!threadShouldExit())
    {
        Request next;
        if (!nextRequest (next))
        {
            // A notify() that arrives between the empty check and this wait stays pending, so that
            // request is still picked up.
            wait (-1);
            continue;
        }

        if (next.refused)
            connection.sendStemEnd (*this, next.songId, next.stemId, false, refusedText);
        else
            connection.sendStem (*this, next.songId, next.stemId);
    }
}
} // namespace corvala
