#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "net/HostConnection.h"

namespace corvala
{
/** Writes everything the musician sends, on a thread of its own, so no caller ever waits for the
    network: the message thread, the audio senders and the uploader only queue. Messages go first;
    upload messages follow whenever no message waits, so a chat line or a stem request never waits
    behind more than the one chunk being written. Real-time audio that cannot go out at once is
    dropped rather than queued behind a stalled link.

    A write that fails or gives up part-way through a frame ends the connection at once: the socket
    is shut down, nothing more is written, and every later push fails. */
class HostConnection::Sender : public juce::Thread
{
public:
    enum class Kind
    {
        message,  // never dropped
        realtime, // dropped while messages wait to be written (voice, the soundcheck's signal)
        upload    // written whenever no message waits
    };

    explicit Sender (HostConnection& owner);
    ~Sender() override;

    /** Starts serving a newly signed-in connection. */
    void begin();
    /** Stops serving and waits for the thread; the socket must be shut down first so a stalled
        write returns. */
    void finish();

    /** Queues one message; false when the connection can no longer send or queueLimit is reached.
        A dropped real-time block counts as sent. */
    bool push (juce::uint16 type, juce::MemoryBlock payload, Kind kind);
    /** Queues an upload message once the one before it has been written, so a file streams at the
        link's pace and a pause holds after the chunk under way. Returns its ticket: 0 when it was not
        queued (the connection ended, or waiter was asked to exit). */
    juce::uint64 pushUpload (juce::uint16 type, juce::MemoryBlock payload, const juce::Thread& waiter);
    /** Waits until the upload message of ticket has been written; false when the connection ended
        first or waiter was asked to exit. */
    bool waitUntilWritten (juce::uint64 ticket, const juce::Thread& waiter);
    /** Lets threads waiting in pushUpload or waitUntilWritten look at their exit flag again. */
    void wakeWaiters();

    /** True once a write has failed on this connection; stalled tells whether it gave up because the
        host took no byte for the stall time. */
    bool hasFailed (bool* stalled = nullptr) const;
    /** Real-time blocks dropped since begin. */
    int droppedBlocks() const;

    /** Queued message bytes beyond which real-time audio is dropped. */
    static constexpr size_t realtimeBacklogLimit = 16 * 1024;
    /** Queued message bytes beyond which further messages are refused. */
    static constexpr size_t queueLimit = 32 << 20;

private:
    struct Item
    {
        juce::uint16 type = 0;
        juce::MemoryBlock payload;
        bool upload = false;
    };

    void run() override;
    bool popNext (Item& item);
    /** Marks the queue failed (under mutex) and shuts the socket down. */
    void failLocked();

    HostConnection& owner;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> messages, uploads;
    size_t messageBytes = 0, uploadBytes = 0;
    juce::uint64 uploadsPushed = 0, uploadsWritten = 0;
    int dropped = 0;
    bool serving = false, failed = false, failedStalled = false;
    bool uploadInFlight = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sender)
};
} // namespace corvala
