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

bool JamServer::Connection::StemSender::request (const juce::String& songId, const juce::String& stemId)
{
    {
        const juce::ScopedLock sl (lock);
        if (requests.size() >= maxWaitingRequests)
            return false;
        requests.emplace_back (songId, stemId);
    }
    if (!isThreadRunning())
        startThread();
    notify();
    return true;
}

void JamServer::Connection::StemSender::stop()
{
    // Woken here; a stem waiting for room in the queue sees the exit flag within one wait slice.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

bool JamServer::Connection::StemSender::nextRequest (std::pair<juce::String, juce::String>& next)
{
    const juce::ScopedLock sl (lock);
    if (requests.empty())
        return false;
    next = std::move (requests.front());
    requests.pop_front();
    return true;
}

void JamServer::Connection::StemSender::run()
{
    while (!threadShouldExit())
    {
        std::pair<juce::String, juce::String> next;
        if (!nextRequest (next))
        {
            wait (-1);
            continue;
        }
        connection.sendStem (*this, next.first, next.second);
    }
}
} // namespace corvala
