// The wire functions over real loopback sockets, with one thread per end.
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/SocketConnect.h"
#include "net/wire/Wire.h"

using namespace corvala;

namespace
{
// Both ends of one loopback connection. The pair owns the sockets, so they close when the pair
// goes out of scope.
struct SocketPair
{
    std::unique_ptr<juce::StreamingSocket> host, musician;
};

// Port 0 lets the system pick a free port, which getBoundPort then reports. One thread can connect
// first and accept afterwards because the kernel completes the connection in the listener's queue.
SocketPair connectPair()
{
    juce::StreamingSocket listener;
    EXPECT_TRUE (listener.createListener (0, "127.0.0.1"));

    SocketPair pair;
    pair.musician = std::make_unique<juce::StreamingSocket>();
    EXPECT_TRUE (pair.musician->connect ("127.0.0.1", listener.getBoundPort(), 5000));
    // The listener hands over a raw pointer that the caller owns. The accepted socket is
    // independent of the listener, which closes when this function returns.
    pair.host.reset (listener.waitForNextConnection());
    EXPECT_NE (pair.host, nullptr);
    return pair;
}

// Builds the same bytes for the same index, so a reader can recompute what the writer sent. Index
// 7 gives size 17 (7 % 5 = 2) and bytes 7, 38, 69 and so on; frames of equal size still differ by
// their start value.
juce::MemoryBlock patternPayload (int index)
{
    // Sizes from empty to a full transfer chunk.
    const int sizes[] = { 0, 1, 17, 4096, transferChunkSize };
    juce::MemoryBlock block (static_cast<size_t> (sizes[index % 5]), false);
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = static_cast<char> ((i * 31 + static_cast<size_t> (index)) & 0xff);
    return block;
}

// Runs the two halves at the same time, since each end waits for the other's public key and one
// thread doing them in turn would block in the first.
void establish (SocketPair& pair, SecureSession& host, SecureSession& musician)
{
    bool hostOk = false;
    std::thread hostThread ([&] { hostOk = performKeyExchange (*pair.host, true, host); });
    const bool musicianOk = performKeyExchange (*pair.musician, false, musician);
    // Joining comes before the assertions: it makes the plain bool readable here, and an assertion
    // that returned earlier would destroy a running thread and end the process.
    hostThread.join();
    ASSERT_TRUE (hostOk);
    ASSERT_TRUE (musicianOk);
}

// Counted by the SIGUSR1 handler. It has to live outside the test because a lambda used as a
// signal handler cannot capture anything.
std::atomic<int> interruptions{ 0 };

/** Whether the thread tid of this process is asleep: a reader that has nothing to read is. */
bool isAsleep (pid_t tid)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (tid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind (')'); // the state follows the name, which may hold anything
    // In "1234 (name) S 1" the bracket is at 10 and the state at 12. If the thread has gone, the
    // text is empty, rfind finds nothing and the answer is false.
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// Bytes received by the kernel but not yet read. A failed ioctl leaves -1, which never passes for
// an empty buffer.
int bytesWaiting (const juce::StreamingSocket& socket)
{
    int waiting = -1;
    ::ioctl (socket.getRawSocketHandle(), FIONREAD, &waiting);
    return waiting;
}

// Polls about once per millisecond, for some 20 seconds at least before giving up. The condition
// is evaluated once more after the loop, so it must be free of side effects.
bool waitUntil (const std::function<bool()>& condition)
{
    for (int i = 0; i < 20000 && !condition(); ++i)
        juce::Thread::sleep (1);
    return condition();
}
} // namespace

TEST (WireSocket, KeyExchangeThenFramesBothWaysWhileReadingAndWritingConcurrently)
{
    auto pair = connectPair();
    SecureSession host, musician;
    establish (pair, host, musician);

    EXPECT_EQ (std::memcmp (host.sendKey, musician.receiveKey, frameKeySize), 0);
    EXPECT_EQ (std::memcmp (host.receiveKey, musician.sendKey, frameKeySize), 0);
    // The two checks above would also pass if both directions shared one key; this one rules that
    // out.
    EXPECT_NE (std::memcmp (host.sendKey, host.receiveKey, frameKeySize), 0);

    // Each end reads on one thread while another thread writes on the same socket.
    constexpr int frames = 60;
    std::atomic<int> failures{ 0 };

    // The type carries the frame number, 100 to 159, so the reader notices a lost or reordered
    // frame even where the payload is empty. A reader and a writer use the same session at once.
    auto writer = [&] (juce::StreamingSocket& socket, SecureSession& session)
    {
        for (int i = 0; i < frames; ++i)
        {
            const auto payload = patternPayload (i);
            if (!sendBinary (socket, static_cast<juce::uint16> (100 + i), payload.getData(),
                             static_cast<int> (payload.getSize()), &session))
                ++failures;
        }
    };

    auto reader = [&] (juce::StreamingSocket& socket, SecureSession& session)
    {
        // One Message serves all frames, so an empty payload that follows a full chunk (index 5
        // after 4) also shows that nothing of the earlier frame remains.
        Message message;
        for (int i = 0; i < frames; ++i)
            if (!readMessage (socket, message, &session) || message.type != 100 + i ||
                message.payload != patternPayload (i))
                ++failures;
    };

    std::thread threads[] = {
        std::thread (writer, std::ref (*pair.host), std::ref (host)),
        std::thread (writer, std::ref (*pair.musician), std::ref (musician)),
        std::thread (reader, std::ref (*pair.host), std::ref (host)),
        std::thread (reader, std::ref (*pair.musician), std::ref (musician)),
    };
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (failures.load(), 0);
    // One step per frame, counted from the zero that the key exchange leaves.
    EXPECT_EQ (host.sendCounter, static_cast<juce::uint64> (frames));
    EXPECT_EQ (musician.receiveCounter, static_cast<juce::uint64> (frames));
}

TEST (WireSocket, TextLinesThenFramesOnTheSameStream)
{
    auto pair = connectPair();
    // One line ends in CR LF and the other in LF alone; both must come back without their ending.
    // Reading a line must also stop exactly at the LF, or the frame behind it would lose its first
    // bytes.
    const std::string lines = "ROOM AB12\r\nPEER 1\n";
    ASSERT_TRUE (writeAll (*pair.host, lines.data(), static_cast<int> (lines.size())));
    ASSERT_TRUE (sendBinary (*pair.host, 7, "abc", 3, nullptr));

    juce::String line;
    ASSERT_TRUE (readLine (*pair.musician, line, 96));
    EXPECT_EQ (line, "ROOM AB12");
    ASSERT_TRUE (readLine (*pair.musician, line, 96));
    EXPECT_EQ (line, "PEER 1");

    Message message;
    ASSERT_TRUE (readMessage (*pair.musician, message, nullptr));
    EXPECT_EQ (message.type, 7);
    EXPECT_EQ (message.payload.toString(), "abc");
}

TEST (WireSocket, PeerClosingMidFrameOrDuringKeyExchangeEndsTheRead)
{
    {
        SCOPED_TRACE ("mid-header");
        auto pair = connectPair();
        // Two bytes of the six-byte header: four for the length, two for the type.
        ASSERT_TRUE (writeAll (*pair.musician, "\x05\x00", 2));
        pair.musician->close();
        Message message;
        EXPECT_FALSE (readMessage (*pair.host, message, nullptr));
    }

    {
        SCOPED_TRACE ("mid-key");
        auto pair = connectPair();
        ASSERT_TRUE (writeAll (*pair.musician, "0123456789", 10));
        pair.musician->close();
        SecureSession session;
        EXPECT_FALSE (performKeyExchange (*pair.host, true, session));
        EXPECT_FALSE (session.established);
    }

    {
        SCOPED_TRACE ("local close from another thread");
        auto pair = connectPair();
        // Starts as true, so a false at the end can only come from readMessage.
        std::atomic<bool> result{ true };
        std::thread readerThread (
            [&]
            {
                Message message;
                result = readMessage (*pair.host, message, nullptr);
            });
        // Gives the reader time to block in its read, so that the close has to wake it.
        juce::Thread::sleep (100);
        pair.host->close();
        readerThread.join();
        EXPECT_FALSE (result.load());
    }
}

TEST (WireSocket, WriteGivesUpWhenThePeerStopsReading)
{
    auto pair = connectPair();
    const juce::MemoryBlock megabyte (1 << 20, true);

    // The peer never reads: socket buffers fill, then no byte goes out and the write deadline fires.
    bool failed = false;
    // At most 64 MiB are offered, which bounds the test if the writes keep succeeding.
    for (int attempt = 0; attempt < 64 && !failed; ++attempt)
        failed = !sendBinary (*pair.host, 13, megabyte.getData(), static_cast<int> (megabyte.getSize()), nullptr);

    EXPECT_TRUE (failed);
}

TEST (WireSocket, WritingToAGonePeerFailsWithoutSigpipe)
{
    // Run with the default SIGPIPE action: a write that raised it would kill this test process.
    auto* previous = std::signal (SIGPIPE, SIG_DFL);
    {
        auto pair = connectPair();
        pair.musician->close();

        const juce::MemoryBlock chunk (65536, true);
        bool failed = false;
        // The first writes after the peer's close can still succeed, because the kernel accepts
        // them before the peer's reset arrives. Hence the repeated attempts.
        for (int attempt = 0; attempt < 200 && !failed; ++attempt)
            failed = !sendBinary (*pair.host, 13, chunk.getData(), static_cast<int> (chunk.getSize()), nullptr);
        EXPECT_TRUE (failed);

        pair.host->close();
        EXPECT_FALSE (writeAll (*pair.host, "x", 1));
    }
    // The signal action belongs to the whole process, so later tests need the earlier one back.
    std::signal (SIGPIPE, previous);
}

TEST (WireSocket, AReadGoesOnThroughSignalsThatInterruptIt)
{
    // A signal handler without SA_RESTART interrupts a blocking read just as a stop and continue of
    // the process does when a receive time-out is set (as during the sign-in).
    using SignalAction = struct sigaction;
    // Zeroed flags mean no SA_RESTART, which leaves the interrupted call to return to its caller.
    SignalAction action{}, previous{};
    action.sa_handler = [] (int) { ++interruptions; };
    sigemptyset (&action.sa_mask);
    ASSERT_EQ (sigaction (SIGUSR1, &action, &previous), 0);

    auto pair = connectPair();
    setReceiveTimeout (*pair.musician, 60000);
    std::atomic<pid_t> readerTid{ 0 };
    std::atomic<bool> done{ false }, result{ false };
    Message message;
    std::thread reader (
        [&]
        {
            readerTid = static_cast<pid_t> (::syscall (SYS_gettid));
            result = readMessage (*pair.musician, message, nullptr);
            done = true;
        });

    // Interrupted before the frame, then inside its header: the read resumes where it was.
    const unsigned char frame[] = { 3, 0, 0, 0, 7, 0, 'a', 'b', 'c' };
    // All three together show that the reader has started, has taken every byte sent so far and is
    // blocked waiting for more. Sleep alone could be seen before it had taken them.
    const auto waitingToRead = [&]
    { return readerTid != 0 && bytesWaiting (*pair.musician) == 0 && isAsleep (readerTid); };
    // Two rounds interrupt the read before any byte, the third after two of the four length bytes.
    for (const int sentBefore : { 0, 0, 2 })
    {
        EXPECT_TRUE (sentBefore == 0 || writeAll (*pair.host, frame, sentBefore));
        EXPECT_TRUE (waitUntil ([&] { return done || waitingToRead(); }));
        if (done)
            break;
        // Taken before the signal, so the wait below sees this signal's handler run. Without that
        // wait, two pending SIGUSR1 could merge into one.
        const int before = interruptions;
        pthread_kill (reader.native_handle(), SIGUSR1);
        EXPECT_TRUE (waitUntil ([&] { return interruptions > before; }));
    }
    // The remaining seven bytes: the rest of the length 3, the type 7 and "abc". A read that
    // forgot its first two bytes would take the wrong length.
    EXPECT_TRUE (writeAll (*pair.host, frame + 2, sizeof (frame) - 2));
    reader.join();
    // Put back before the assertions, so a failure does not leave the handler installed.
    sigaction (SIGUSR1, &previous, nullptr);

    ASSERT_TRUE (result.load());
    EXPECT_EQ (message.type, 7);
    EXPECT_EQ (message.payload.toString(), "abc");
}
