/*
 * Moves queued messages and upload chunks to the host's socket from one writing thread. The push
 * methods append under mutex and notify; run pops one item at a time, writes it with mutex
 * released, then records the outcome and notifies again so that upload waiters look afresh. One
 * condition variable serves the writer and the waiters alike, hence notify_all throughout. A
 * connection's life runs from begin to finish, and finish needs the socket shut down first because
 * it waits for the thread without a time limit.
 */
#include "net/HostConnectionSender.h"

#include "net/wire/SocketByteStream.h"
#include "net/wire/Wire.h"

namespace corvala
{
HostConnection::Sender::Sender (HostConnection& c) : juce::Thread ("corvala-host-send"), owner (c) {}

HostConnection::Sender::~Sender()
{
    finish();
}

void HostConnection::Sender::begin()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        messages.clear();
        uploads.clear();
        messageBytes = uploadBytes = 0;
        uploadsPushed = uploadsWritten = 0;
        dropped = 0;
        failed = failedStalled = false;
        uploadInFlight = false;
        // Set before the thread starts: popNext returns false while serving is false, which would
        // end run at once.
        serving = true;
    }
    startThread();
}

void HostConnection::Sender::finish()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        serving = false;
        messages.clear();
        uploads.clear();
        messageBytes = uploadBytes = 0;
    }
    changed.notify_all();
    // Woken above; a write in progress returns because the owner has shut the socket down.
    stopThread (-1);
}

bool HostConnection::Sender::push (juce::uint16 type, juce::MemoryBlock payload, Kind kind)
{
    if (kind == Kind::upload)
    {
        jassertfalse; // uploads go through pushUpload
        return false;
    }

    bool firstDrop = false;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (!serving || failed)
            return false;

        // Counts waiting messages only, not uploads or the item being written. At exactly 16384
        // bytes a block is still queued; if it holds 1000, the backlog is 17384 and the next block
        // is dropped.
        if (kind == Kind::realtime && messageBytes > realtimeBacklogLimit)
        {
            firstDrop = dropped++ == 0;
        }
        else if (messageBytes + payload.getSize() > queueLimit)
        {
            // A host this far behind still takes bytes (or the write would have given up): what
            // does not fit is refused, and the connection stays as it is.
            return false;
        }
        else
        {
            // Counted before the move below, which takes the payload's contents.
            messageBytes += payload.getSize();
            messages.push_back ({ type, std::move (payload), false });
        }
    }

    if (firstDrop)
        juce::Logger::writeToLog ("The link to the host is backed up: real-time audio is dropped until it clears.");
    else
        changed.notify_all();
    return true;
}

juce::uint64 HostConnection::Sender::pushUpload (juce::uint16 type, juce::MemoryBlock payload,
                                                 const juce::Thread& waiter)
{
    std::unique_lock<std::mutex> lock (mutex);
    // An empty queue is not enough: popNext removes the chunk before it is written, so
    // uploadInFlight covers the time until run has finished with it.
    changed.wait (lock, [&]
                  { return !serving || failed || waiter.threadShouldExit() || (uploads.empty() && !uploadInFlight); });
    if (!serving || failed || waiter.threadShouldExit())
        return 0;

    uploadBytes += payload.getSize();
    uploads.push_back ({ type, std::move (payload), true });
    // The first ticket is 1, which leaves 0 free to mean not queued.
    const auto ticket = ++uploadsPushed;
    lock.unlock();
    changed.notify_all();
    return ticket;
}

bool HostConnection::Sender::waitUntilWritten (juce::uint64 ticket, const juce::Thread& waiter)
{
    std::unique_lock<std::mutex> lock (mutex);
    changed.wait (lock, [&] { return uploadsWritten >= ticket || !serving || failed || waiter.threadShouldExit(); });
    // Judged by the count, not by what ended the wait, so a chunk written just before a failure
    // still reports true. Ticket 0 would pass at once and must be ruled out by the caller.
    return uploadsWritten >= ticket;
}

void HostConnection::Sender::wakeWaiters()
{
    {
        // Taken so the change the waiter is to see is ordered before its next look.
        const std::lock_guard<std::mutex> lock (mutex);
    }
    changed.notify_all();
}

bool HostConnection::Sender::hasFailed (bool* stalled) const
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (stalled != nullptr)
        *stalled = failedStalled;
    return failed;
}

int HostConnection::Sender::droppedBlocks() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return dropped;
}

bool HostConnection::Sender::popNext (Item& item)
{
    std::unique_lock<std::mutex> lock (mutex);
    changed.wait (lock, [this] { return !serving || failed || !messages.empty() || !uploads.empty(); });
    if (!serving || failed)
        return false;

    auto& from = !messages.empty() ? messages : uploads;
    item = std::move (from.front());
    from.pop_front();
    (item.upload ? uploadBytes : messageBytes) -= item.payload.getSize();
    // Set in the same hold as the pop, or pushUpload could see a free slot while this chunk is
    // still unwritten.
    uploadInFlight = item.upload;
    return true;
}

void HostConnection::Sender::failLocked()
{
    // The caller holds mutex, which is not recursive, so shutDown must not call back into a Sender
    // method that locks it.
    failed = true;
    messages.clear();
    uploads.clear();
    messageBytes = uploadBytes = 0;
    owner.shutDown(); // the reader ends the connection and reports it
}

void HostConnection::Sender::run()
{
    Item item;
    while (popNext (item))
    {
        bool sent;
        bool stalled = false;
        {
            const juce::ScopedLock sl (owner.sendLock);
            SocketByteStream stream (owner.socket, owner.writeStallTimeoutMs.load());
            sent = sendBinary (stream, item.type, item.payload.getData(), (int) item.payload.getSize(), &owner.session);
            stalled = stream.hasStalled();
        }

        {
            const std::lock_guard<std::mutex> lock (mutex);
            // Cleared in the same hold that records a failure, so a waiter never finds the slot
            // free without also seeing failed.
            uploadInFlight = false;
            if (!sent)
            {
                failedStalled = stalled;
                failLocked(); // part of a frame may be on the wire: nothing may follow it
            }
            else if (item.upload)
            {
                ++uploadsWritten;
            }
        }
        changed.notify_all();
        if (!sent)
            return;
    }
}
} // namespace corvala
