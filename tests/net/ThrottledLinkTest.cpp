// A home internet link in a network namespace of the test's own: small TCP buffers and a rate of
// 2 MB/s. A musician downloads a stem while talking the whole time; the stem arrives byte for byte,
// the host hears the voice during the download, and a chat line goes round afterwards. The stem's
// size is TAMBREL_THROTTLED_STEM_MB (4 MB unless set; the evening-sized case is 70). Where the
// machine refuses a namespace, the test says so and is skipped.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sodium.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/JamServer.h"
#include "support/NetTestSupport.h"
#include "support/NetworkNamespace.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
/** This thread's own network namespace with a throttled loopback, left again on destruction.
    An ordinary MTU keeps the rate smooth; the buffers are those of a modest home router's path. */
NetworkNamespace throttledNetwork()
{
    return NetworkNamespace ({ "ip link set lo mtu 1500 up", "sysctl -q -w net.ipv4.tcp_rmem='4096 32768 131072'",
                               "sysctl -q -w net.ipv4.tcp_wmem='4096 32768 131072'",
                               "tc qdisc add dev lo root tbf rate 16mbit burst 32kb latency 200ms" });
}

juce::String sha256Of (const juce::File& file)
{
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init (&state);
    juce::FileInputStream in (file);
    juce::HeapBlock<unsigned char> buffer (1 << 20);
    for (int got; (got = in.read (buffer.getData(), 1 << 20)) > 0;)
        crypto_hash_sha256_update (&state, buffer.getData(), (unsigned long long) got);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final (&state, digest);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}

juce::int64 stemSize()
{
    const auto* text = std::getenv ("TAMBREL_THROTTLED_STEM_MB");
    const auto megabytes = text != nullptr ? juce::String (text).getIntValue() : 4;
    return (juce::int64) juce::jlimit (1, 200, megabytes) * 1000 * 1000;
}
} // namespace

TEST (ThrottledLink, AStemDownloadsWholeWhileTheMusicianTalksAndChatGoesRoundAfter)
{
    const auto network = throttledNetwork();
    if (!network.ready)
    {
        std::printf ("[   NOTE   ] no throttled network of the test's own (%s): skipped\n", network.reason.toRawUTF8());
        GTEST_SKIP();
    }

    const auto size = stemSize();
    const auto folder = makeTempFolder ("throttled");
    const auto original = folder.getChildFile ("big.wav");
    {
        juce::FileOutputStream out (original);
        juce::Random random (25);
        juce::HeapBlock<juce::uint32> block (1 << 16);
        for (juce::int64 written = 0; written < size;)
        {
            for (int i = 0; i < (1 << 16); ++i)
                block[i] = (juce::uint32) random.nextInt();
            const auto piece = (size_t) juce::jmin ((juce::int64) (1 << 18), size - written);
            ASSERT_TRUE (out.write (block.getData(), piece));
            written += (juce::int64) piece;
        }
    }

    JamServer server;
    server.getStemFile = [&] (const juce::String&, const juce::String&) { return original; };
    std::atomic<int> heard{ 0 };
    server.onVoice = [&] (const juce::String&, const juce::int16*, int) { ++heard; };
    juce::String error;
    ASSERT_TRUE (server.start (0, error)) << error;

    MusicianProbe ben;
    bool finished = false, ok = false;
    juce::String failure;
    ben.connection.onStemFinished = [&] (const juce::String&, const juce::String&, bool wasOk, const juce::String& e)
    {
        finished = true;
        ok = wasOk;
        failure = e;
    };
    ASSERT_TRUE (ben.connect (server.listeningPort(), "Ben"));
    ASSERT_TRUE (ben.waitSignedIn());

    // Talk the whole time: a voice block every 50 ms, as the voice chat sends them.
    std::atomic<bool> talking{ true };
    std::atomic<int> sent{ 0 };
    std::thread talker (
        [&]
        {
            const std::vector<float> block (1200, 0.25f);
            for (juce::int64 position = 0; talking.load(); position += 1200)
            {
                if (ben.connection.sendVoice (position, block.data(), (int) block.size()))
                    ++sent;
                juce::Thread::sleep (50);
            }
        });

    const auto target = folder.getChildFile ("copy.wav");
    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (ben.connection.requestStem ("song", "big", target, size));
    const auto limitMs = (int) (size / 1000) + 30000; // 1 MB/s at the least, and a margin
    const auto done = pumpUntil ([&] { return finished || !ben.disconnects.isEmpty(); }, limitMs);
    const auto seconds = (double) (juce::Time::getMillisecondCounter() - start) / 1000.0;
    const int heardDuringDownload = heard.load();
    talking = false;
    talker.join();

    std::printf ("[   NOTE   ] %.1f MB in %.1f s (%.2f MB/s) while talking: %d voice blocks sent, %d heard by the "
                 "host during the download\n",
                 (double) size / 1e6, seconds, (double) size / 1e6 / seconds, sent.load(), heardDuringDownload);

    ASSERT_TRUE (done);
    EXPECT_TRUE (ben.disconnects.isEmpty()) << ben.disconnects.joinIntoString ("|");
    EXPECT_TRUE (ok) << failure;
    EXPECT_EQ (target.getSize(), size);
    EXPECT_EQ (sha256Of (target), sha256Of (original));
    EXPECT_GT (heardDuringDownload, 0);

    // And the connection is whole afterwards: a chat line goes round.
    ASSERT_TRUE (ben.connection.sendChat ("got it"));
    EXPECT_TRUE (pumpUntil ([&] { return ben.chats.contains ("Ben: got it"); }));

    ben.connection.disconnect();
    server.stop();
}
