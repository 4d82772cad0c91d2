#include "net/JamServerRecordingSender.h"

namespace corvala
{
JamServer::Connection::RecordingSender::RecordingSender (Connection& owner)
    : juce::Thread ("corvala-rec-send"), connection (owner)
{
}

JamServer::Connection::RecordingSender::~RecordingSender()
{
    // The connection stops it once its queue refuses new items; this only guards a stray exit path.
    stopThread (-1);
}

void JamServer::Connection::RecordingSender::run()
{
    for (;;)
    {
        std::pair<juce::String, juce::File> next;
        {
            // Deciding to end and clearing the busy flag happen under the lock the answer takes to
            // queue, so a recording accepted just now either is seen here or starts a new run.
            const juce::ScopedLock sl (connection.stateLock);
            if (connection.recordingQueue.empty() || threadShouldExit() || connection.ended.load())
            {
                connection.recordingSenderBusy = false;
                return;
            }
            next = connection.recordingQueue.front();
        }

        connection.sendRecording (*this, next.first, next.second);

        const juce::ScopedLock sl (connection.stateLock);
        connection.recordingQueue.pop_front();
    }
}
} // namespace corvala
