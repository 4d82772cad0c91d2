// Jam audio (512-sample chunks at 48 kHz, real-time pace) from N scripted musicians into a JamServer on
// loopback, directly and through the relay. The musicians run in a child process, so the figures are the
// host's alone: CPU time per second of audio, and the delay from send to the server's audio callback.
//
// bench_server                      runs every case and prints the figures
// bench_server --musicians N PORT [ROOM]   (internal) the scripted musicians

#include <algorithm>
#include <csignal>
#include <ctime>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include <sys/socket.h>

#include "net/JamServer.h"
#include "net/RelayLink.h"
#include "net/wire/AudioChunk.h"
#include "net/wire/KeyExchange.h"
#include "net/wire/MessageType.h"
#include "net/wire/Wire.h"

using namespace corvala;

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr int measureSeconds = 5;

// The monotonic clock is common to all processes on the machine, so a time stamped in the child
// process can be subtracted from one read in the host.
juce::int64 nowMicros()
{
    timespec ts{};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (juce::int64) ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// User and system time of all threads in this process. RUSAGE_SELF leaves out child processes, so
// neither the musicians nor the relay weigh on the host's figure.
double cpuSeconds()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double) usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

/** One scripted musician: signs in, then sends a block every 512 / 48000 s with its send time in the
    first four samples. */
void runMusician (int index, int port, juce::String room, std::atomic<bool>& stop)
{
    // One sign-in at a time: the host holds only a few pending sign-ins per address.
    static std::mutex signInMutex;
    // Held from connecting until the reply to the hello has been read. The early returns release
    // it too, so one failed sign-in does not block the next musician.
    std::unique_lock<std::mutex> signingIn (signInMutex);

    juce::StreamingSocket socket;
    if (!socket.connect ("127.0.0.1", port, 5000))
        return;
    // The relay's room is joined in plain text before the key exchange, since the session with the
    // host does not exist yet. An empty room means a direct connection and skips this step.
    if (room.isNotEmpty())
    {
        const auto line = "JOIN " + room + "\n";
        juce::String answer;
        if (!writeAll (socket, line.toRawUTF8(), (int) line.getNumBytesAsUTF8()) || !readLine (socket, answer, 96) ||
            answer != "OK")
            return;
    }

    SecureSession session;
    auto* hello = new juce::DynamicObject();
    hello->setProperty ("name", "m" + juce::String (index));
    hello->setProperty ("version", protocolVersion);
    Message reply;
    if (!performKeyExchange (socket, false, session) ||
        !sendJson (socket, MessageType::hello, juce::var (hello), &session) || !readMessage (socket, reply, &session))
        return;
    signingIn.unlock();

    // Drain whatever the host sends (song list, ...) so the socket never fills.
    std::thread reader (
        [&]
        {
            Message m;
            while (readMessage (socket, m, &session))
            {
            }
        });

    std::vector<float> samples (blockSize, 0.0f);
    // 512 samples at 48 kHz last 10666.67 microseconds, cut to 10666.
    const auto period = (juce::int64) (1e6 * blockSize / sampleRate);
    auto next = nowMicros();
    for (juce::int64 position = 0; !stop.load(); position += blockSize)
    {
        auto chunk = makeAudioChunk (position, samples.data(), blockSize);
        const auto sent = nowMicros();
        // Skips the chunk's first 8 bytes and overwrites the four 16-bit samples behind them with
        // the send time, lowest byte first. The audio callback in measure puts it together in the
        // same order, so both loops must change together. A time of 0x0102 is written as 2, 1,
        // then six zeros.
        auto* pcm = static_cast<juce::uint8*> (chunk.getData()) + 8;
        for (int i = 0; i < 8; ++i)
            pcm[i] = (juce::uint8) ((juce::uint64) sent >> (8 * i));
        if (!sendBinary (socket, MessageType::jamAudio, chunk.getData(), (int) chunk.getSize(), &session))
            break;
        // The deadline moves by a fixed period and not from the end of the send. A block that goes
        // out 3 ms late is followed by a sleep 3 ms shorter, so lateness does not add up; when
        // already behind, the loop sends at once.
        next += period;
        const auto wait = next - nowMicros();
        if (wait > 0)
            std::this_thread::sleep_for (std::chrono::microseconds (wait));
    }
    ::shutdown (socket.getRawSocketHandle(), SHUT_RDWR);
    // The shutdown makes the reader's blocking readMessage fail, which ends its loop and lets this
    // join return. The thread must be joined before it is destroyed, or the process would
    // terminate.
    reader.join();
}

// Does not return, so the stop flag and room that the threads hold by reference stay valid until
// the process is killed.
int musiciansMain (int count, int port, const juce::String& room)
{
    std::atomic<bool> stop{ false };
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back ([&, i] { runMusician (i, port, room, stop); });
    // Runs until the parent kills it.
    for (;;)
        std::this_thread::sleep_for (std::chrono::seconds (1));
}

// cpuPercent is a share of one core, and chunks counts the blocks that arrived while recording was
// on.
struct Figures
{
    double cpuPercent = 0, medianMs = 0, p99Ms = 0;
    size_t chunks = 0;
};

Figures measure (int count, bool viaRelay)
{
    JamServer server;
    std::mutex mutex;
    std::vector<double> delays;
    std::atomic<bool> recording{ false };
    // Set before the server starts, so no audio arrives without a handler. The delay is worked out
    // before the mutex is taken, so waiting for the lock does not lengthen it. Blocks outside the
    // measuring window are decoded but not kept.
    server.onJamAudio = [&] (const juce::String&, juce::int64, const juce::int16* samples, int)
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (samples);
        juce::uint64 sent = 0;
        for (int i = 0; i < 8; ++i)
            sent |= (juce::uint64) bytes[i] << (8 * i);
        const double delay = (double) (nowMicros() - (juce::int64) sent) / 1000.0;
        if (recording.load())
        {
            const std::lock_guard<std::mutex> lock (mutex);
            delays.push_back (delay);
        }
    };

    juce::ChildProcess relay;
    std::unique_ptr<RelayLink> link;
    int port = 0;
    juce::String room;
    if (viaRelay)
    {
        // The relay is asked for port 0, so the real port has to be read from its output. The
        // first line is taken byte by byte up to its newline, and the text after its last space is
        // the port number.
        relay.start (juce::StringArray{ TAMBREL_RELAY_PROGRAM, "--port", "0", "--quiet" },
                     juce::ChildProcess::wantStdOut);
        juce::String line;
        char c = 0;
        while (relay.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;
        port = line.fromLastOccurrenceOf (" ", false, false).getIntValue();
        server.startRelayMode();
        link = std::make_unique<RelayLink> (server);
        link->openRoom ("127.0.0.1", port, "bench");
        // Waits up to 5 s for the room code, which the musicians need for their JOIN line.
        for (int i = 0; i < 500 && link->roomCode().isEmpty(); ++i)
            juce::Thread::sleep (10);
        room = link->roomCode();
    }
    else
    {
        juce::String error;
        // Port 0 lets the system pick a free one, which is read back for the musicians.
        server.start (0, error);
        port = server.listeningPort();
    }

    // The musicians: a child process of this program, ended by closing its input.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::ChildProcess musicians;
    musicians.start (juce::StringArray{ self, "--musicians", juce::String (count), juce::String (port), room }, 0);

    // Waits up to 10 s for the musicians to sign in. The half second after that keeps the sign-in
    // work out of the measured window.
    for (int i = 0; i < 1000 && server.connectedNames().size() < count; ++i)
        juce::Thread::sleep (10);
    juce::Thread::sleep (500);

    recording = true;
    // Only the difference between the two readings counts, so CPU time from earlier cases drops
    // out. 0.25 s of CPU over the 5 s window gives 5 %.
    const double cpuBefore = cpuSeconds();
    juce::Thread::sleep (measureSeconds * 1000);
    const double cpuAfter = cpuSeconds();
    recording = false;

    musicians.kill();
    if (link != nullptr)
        link->close();
    server.stop();
    relay.kill();

    Figures f;
    const std::lock_guard<std::mutex> lock (mutex);
    // At full pace a musician sends about 469 blocks in 5 s, so 16 of them should come to roughly
    // 7500. A much lower count means the other figures rest on less load than the row says.
    f.chunks = delays.size();
    f.cpuPercent = 100.0 * (cpuAfter - cpuBefore) / measureSeconds;
    if (!delays.empty())
    {
        std::sort (delays.begin(), delays.end());
        f.medianMs = delays[delays.size() / 2];
        f.p99Ms = delays[std::min (delays.size() - 1, (size_t) ((double) delays.size() * 0.99))];
    }
    return f;
}
} // namespace

int main (int argc, char** argv)
{
    // Without this, writing to a socket whose other end has closed would end the process; ignored,
    // the write returns an error instead. It stands before the branch so that the child process
    // has it too.
    std::signal (SIGPIPE, SIG_IGN);
    if (argc >= 4 && juce::String (argv[1]) == "--musicians")
        return musiciansMain (juce::String (argv[2]).getIntValue(), juce::String (argv[3]).getIntValue(),
                              argc >= 5 ? juce::String (argv[4]) : juce::String());

    juce::ScopedJuceInitialiser_GUI juce;
    std::printf ("%-6s %3s %10s %12s %12s %8s\n", "path", "N", "cpu %core", "median ms", "p99 ms", "chunks");
    for (const bool viaRelay : { false, true })
        for (const int n : { 1, 4, 8, 16 })
        {
            const auto f = measure (n, viaRelay);
            std::printf ("%-6s %3d %10.2f %12.3f %12.3f %8zu\n", viaRelay ? "relay" : "direct", n, f.cpuPercent,
                         f.medianMs, f.p99Ms, f.chunks);
            // Shows a finished row at once, even when the output goes to a file or pipe.
            std::fflush (stdout);
        }
    std::printf ("goal: 16 musicians under 5 %% of one core; p99 under 2 ms direct, under 3 ms through the relay\n");
    return 0;
}
