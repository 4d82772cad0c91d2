// The wire functions over real loopback sockets, with one thread per end.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "net/wire/Wire.h"

using namespace corvala;

namespace
{
struct SocketPair
{
    std::unique_ptr<juce::StreamingSocket> host, musician;
};

SocketPair connectPair()
{
    juce::StreamingSocket listener;
    EXPECT_TRUE (listener.createListener (0, "127.0.0.1"));

    SocketPair pair;
    pair.musician = std::make_unique<juce::StreamingSocket>();
    EXPECT_TRUE (pair.musician->connect ("127.0.0.1", listener.getBoundPort(), 5000));
    pair.host.reset (listener.waitForNextConnection());
    EXPECT_NE (pair.host, nullptr);
    return pair;
}

juce::MemoryBlock patternPayload (int index)
{
    // Sizes from empty to a full transfer chunk.
    const int sizes[] = { 0, 1, 17, 4096, transferChunkSize };
    juce::MemoryBlock block (static_cast<size_t> (sizes[index % 5]), false);
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = static_cast<char> ((i * 31 + static_cast<size_t> (index)) & 0xff);
    return block;
}

void establish (SocketPair& pair, SecureSession& host, SecureSession& musician)
{
    bool hostOk = false;
    std::thread hostThread ([&] { hostOk = performKeyExchange (*pair.host, true, host); });
    const bool musicianOk = performKeyExchange (*pair.musician, false, musician);
    hostThread.join();
    ASSERT_TRUE (hostOk);
    ASSERT_TRUE (musicianOk);
}
} // namespace

TEST (WireSocket, KeyExchangeThenFramesBothWaysWhileReadingAndWritingConcurrently)
{
    auto pair = connectPair();
    SecureSession host, musician;
    establish (pair, host, musician);

    EXPECT_EQ (std::memcmp (host.sendKey, musician.receiveKey, frameKeySize), 0);
    EXPECT_EQ (std::memcmp (host.receiveKey, musician.sendKey, frameKeySize), 0);
    EXPECT_NE (std::memcmp (host.sendKey, host.receiveKey, frameKeySize), 0);

    // Each end reads on one thread while another thread writes on the same socket.
    constexpr int frames = 60;
    std::atomic<int> failures{ 0 };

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
    EXPECT_EQ (host.sendCounter, static_cast<juce::uint64> (frames));
    EXPECT_EQ (musician.receiveCounter, static_cast<juce::uint64> (frames));
}

TEST (WireSocket, TextLinesThenFramesOnTheSameStream)
{
    auto pair = connectPair();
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
        std::atomic<bool> result{ true };
        std::thread readerThread (
            [&]
            {
                Message message;
                result = readMessage (*pair.host, message, nullptr);
            });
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
        for (int attempt = 0; attempt < 200 && !failed; ++attempt)
            failed = !sendBinary (*pair.host, 13, chunk.getData(), static_cast<int> (chunk.getSize()), nullptr);
        EXPECT_TRUE (failed);

        pair.host->close();
        EXPECT_FALSE (writeAll (*pair.host, "x", 1));
    }
    std::signal (SIGPIPE, previous);
}
