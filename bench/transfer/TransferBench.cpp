// A 200 MB stem over loopback: requested from a JamServer by the musician's HostConnection, which
// writes it to disk, and the same file copied over a plain TCP socket into a file, on the same
// machine. Prints the MB/s of both, their ratio, and the one-thread seal+open rate that bounds the first.

#include <chrono>
#include <cstdio>
#include <thread>

#include <juce_events/juce_events.h>
#include <sodium.h>

#include "net/HostConnection.h"
#include "net/JamServer.h"
#include "net/wire/MessageType.h"
#include "net/wire/SecureSession.h"
#include "net/wire/Wire.h"

using namespace corvala;
using Clock = std::chrono::steady_clock;

namespace
{
// Decimal megabytes, to match the 1e6 divisor in megabytesPerSecond. In chunks of 256 KiB this is
// 762 full chunks plus a last one of 246,272 bytes, so the loops here must cope with a short final
// piece.
constexpr juce::int64 stemBytes = 200 * 1000 * 1000;
constexpr int chunkSize = transferChunkSize;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

double megabytesPerSecond (juce::int64 bytes, double seconds)
{
    return seconds > 0.0 ? (double) bytes / 1e6 / seconds : 0.0;
}

bool writeStem (const juce::File& file)
{
    juce::FileOutputStream out (file, 1 << 20);
    if (!out.openedOk())
        return false;
    // The fixed seed makes the stem's contents the same on each run.
    juce::Random random (42);
    juce::HeapBlock<char> block (chunkSize);
    // The last pass starts with 246,272 bytes left and takes the counter to -15,872, which is why
    // the test is "above zero" and not "not zero". The jmin below clips that pass's write to what
    // is left.
    for (juce::int64 left = stemBytes; left > 0; left -= chunkSize)
    {
        // Fills four bytes per step, so chunkSize has to stay a multiple of 4 or the last int
        // would run past the block.
        for (int i = 0; i < chunkSize; i += 4)
            *reinterpret_cast<int*> (block.get() + i) = random.nextInt();
        out.write (block, (size_t) juce::jmin (left, (juce::int64) chunkSize));
    }
    // The stream buffers up to 1 MiB, so a full disk may show up only at this flush. The status is
    // therefore read after it.
    out.flush();
    return out.getStatus().wasOk();
}

/** The file sent by one thread over a plain socket and written to target by the other. */
double plainCopy (const juce::File& source, const juce::File& target)
{
    // Port 0 lets the system pick a free port, which getBoundPort reports to the connecting side.
    juce::StreamingSocket listener;
    if (!listener.createListener (0, "127.0.0.1"))
        return 0.0;

    // Started before the thread and the connection exist, so their small setup cost counts towards
    // the plain copy.
    const auto start = Clock::now();
    std::thread sender (
        [&]
        {
            std::unique_ptr<juce::StreamingSocket> socket (listener.waitForNextConnection());
            juce::FileInputStream in (source);
            juce::HeapBlock<char> buffer (chunkSize);
            // A null socket skips the loop, and a read of 0 at the end of the file ends it. The
            // socket then closes as the lambda returns.
            for (int n; socket != nullptr && (n = in.read (buffer, chunkSize)) > 0;)
                if (!writeAll (*socket, buffer, n))
                    break;
        });

    juce::StreamingSocket socket;
    juce::int64 received = 0;
    if (socket.connect ("127.0.0.1", listener.getBoundPort(), 2000))
    {
        // FileOutputStream appends to a file that already exists, so an old target has to go
        // first.
        target.deleteFile();
        juce::FileOutputStream out (target, 16384);
        juce::HeapBlock<char> buffer (chunkSize);
        // Ends at the full byte count, or when no data arrives for five seconds.
        while (received < stemBytes && socket.waitUntilReady (true, 5000) == 1)
        {
            // The false argument takes whatever has arrived instead of waiting for a full chunk,
            // so n is often smaller than chunkSize and is what gets written and counted.
            const auto n = socket.read (buffer, chunkSize, false);
            if (n <= 0)
                break;
            out.write (buffer, (size_t) n);
            received += n;
        }
    }
    // The output stream has gone out of scope by now, so its final flush is inside the measured
    // time, while the wait for the sender thread is not.
    const auto seconds = secondsSince (start);
    sender.join();
    return received == stemBytes ? megabytesPerSecond (received, seconds) : 0.0;
}

/** The stem requested from a real server by the musician's real connection, which writes it to target. */
double serverCopy (const juce::File& source, const juce::File& target)
{
    JamServer server;
    // Both arguments are ignored, so the names passed to requestStem below can be arbitrary.
    server.getStemFile = [source] (const juce::String&, const juce::String&) { return source; };
    juce::String error;
    if (!server.start (0, error))
        return 0.0;

    HostConnection musician;
    bool signedIn = false, finished = false, ok = false;
    musician.onConnected = [&] (const juce::String&) { signedIn = true; };
    musician.onStemFinished = [&] (const juce::String&, const juce::String&, bool success, const juce::String&)
    {
        finished = true;
        ok = success;
    };

    auto* mm = juce::MessageManager::getInstance();
    // Runs the message loop in 10 ms slices, up to 6000 of them or about a minute, so that the
    // callbacks can set their flags. The flag is taken by reference because it changes during the
    // wait. A flag set early in a slice is noticed at its end, which can add up to 10 ms to a
    // measured time.
    const auto pumpUntil = [mm] (const bool& flag)
    {
        for (int i = 0; i < 6000 && !flag; ++i)
            mm->runDispatchLoopUntil (10);
        return flag;
    };

    if (!musician.connect ("127.0.0.1", server.listeningPort(), "bench") || !pumpUntil (signedIn))
        return 0.0;

    // Sign-in is complete before the clock starts, so this figure covers the request and the
    // transfer alone.
    const auto start = Clock::now();
    if (!musician.requestStem ("song", "stem", target, stemBytes) || !pumpUntil (finished))
        return 0.0;
    const auto seconds = secondsSince (start);
    musician.disconnect();
    return ok && target.getSize() == stemBytes ? megabytesPerSecond (stemBytes, seconds) : 0.0;
}

/** Payload MB/s of sealing and opening file chunks one after the other on one thread. */
double sealOpenRate()
{
    initialiseCrypto();
    SecureSession sender, receiver;
    // One direction is enough here, so a single key is shared and both sessions are marked
    // established by hand, without a handshake.
    randombytes_buf (sender.sendKey, frameKeySize);
    std::memcpy (receiver.receiveKey, sender.sendKey, frameKeySize);
    sender.established = receiver.established = true;

    constexpr int rounds = 400;
    juce::HeapBlock<unsigned char> frame ((size_t) chunkSize + 64, true);
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i)
    {
        // Sealing and opening work in place, so a successful open leaves the plain chunk ready for
        // the next round. The buffer's 64 extra bytes leave room for the tag.
        sender.seal (frame, (size_t) chunkSize, frame);
        if (!receiver.open (frame, (size_t) chunkSize + tagSize, frame))
            return 0.0;
    }
    // Payload counts once per round although it is both sealed and opened: 400 rounds are
    // 104,857,600 bytes.
    return megabytesPerSecond ((juce::int64) rounds * chunkSize, secondsSince (start));
}
} // namespace

int main()
{
    // Must outlive serverCopy, which runs JUCE's message loop from this thread.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tambrel-transfer", "");
    folder.createDirectory();
    const auto source = folder.getChildFile ("stem.wav");
    if (!writeStem (source))
    {
        std::printf ("could not write the test stem in %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto plain = plainCopy (source, folder.getChildFile ("plain.wav"));
    const auto server = serverCopy (source, folder.getChildFile ("server.wav"));
    const auto sealOpen = sealOpenRate();
    folder.deleteRecursively();

    std::printf ("200 MB stem over loopback into a file\n");
    std::printf ("  plain TCP copy:                 %8.1f MB/s\n", plain);
    std::printf ("  server and connection:          %8.1f MB/s\n", server);
    std::printf ("  ratio server / plain:           %8.2f\n", plain > 0.0 ? server / plain : 0.0);
    std::printf ("  seal+open of 256 KiB chunks:    %8.1f MB/s (one thread)\n", sealOpen);
    std::printf ("  ratio server / seal+open:       %8.2f\n", sealOpen > 0.0 ? server / sealOpen : 0.0);
    // The exit code depends on the two copies, so a script can detect a failed or short transfer.
    return plain > 0.0 && server > 0.0 ? 0 : 1;
}
