#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/PulseMixer.h"
#include "platform/PulseMonitorStream.h"

namespace corvala::platform
{
/**
    Records what some processes and their descendants play (all instances of one program), without
    changing what they play: a monitor stream on each of their playback streams, mixed into
    interleaved stereo float frames at sampleRate. lookUp runs on any thread; all other calls come
    from one thread (the capture's own).
*/
class PulseProcessCapture
{
public:
    /** onDataReady runs on the mainloop thread whenever a stream received frames. */
    PulseProcessCapture (int rootProcessId, std::function<void()> onDataReady);
    PulseProcessCapture (std::vector<int> rootProcessIds, std::function<void()> onDataReady);
    ~PulseProcessCapture();

    /** The processes to follow from the next refresh on. */
    void setRootProcesses (std::vector<int> rootProcessIds);

    /** The playback streams of some process trees, as one look at the server found them. */
    struct Lookup
    {
        bool reachable = false;
        std::vector<PulseSinkInput> streams;
    };

    /** Lists the playback streams of the trees of rootProcessIds. Slow on a busy machine (it reads
        every process's parent), so any thread may call it; it touches no capture. */
    static Lookup lookUp (const std::vector<int>& rootProcessIds);

    /** Attaches to the streams of a look that are new, lets go of those that ended; an unreachable
        server lets go of all. */
    void update (const Lookup& lookup);

    /** lookUp for the processes to follow, then update. False when the server cannot be reached. */
    bool refresh();

    /** Mixes what the streams received into frames, sample-aligned: each stream's frames are
        added to the others' of the same moment, so only as many frames as the stream that is
        furthest behind has delivered come out; the rest waits for the next call. A stream that
        lags by more than maxLagFrames (paused, or ended and not let go yet) counts as silent for
        the frames it misses. A hole in a stream (the server sent no data) is silence. Returns the
        frame count. */
    int read (std::vector<float>& frames);

    int getNumStreams() const;

    /** The server can record single playback streams. */
    static bool isSupported();

    static constexpr int sampleRate = 48000;
    static constexpr int numChannels = 2;
    static constexpr size_t maxLagFrames = sampleRate / 10;

private:
    struct Monitor
    {
        std::unique_ptr<PulseMonitorStream> stream;
        std::vector<float> pending; // interleaved frames received and not mixed yet, oldest first
        bool alive = true;          // as of the last read
    };

    std::vector<int> rootProcessIds;
    std::function<void()> onDataReady;
    std::vector<Monitor> monitors;

    JUCE_DECLARE_NON_COPYABLE (PulseProcessCapture)
};
} // namespace corvala::platform
