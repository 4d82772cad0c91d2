// A jam at real-time pace over loopback: a host and two musicians (48 kHz and 44.1 kHz devices
// against a 48 kHz song), each on a virtual device. Prints, per musician, the delay from the
// device callback that captured a block's last sample to the host writing the block into its
// ring (median and 99th percentile), and the bytes per second the musician sends.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <juce_events/juce_events.h>

#include "JamRig.h"
#include "net/wire/Wire.h"
#include "support/TestEnvironment.h"

namespace
{
using tambrel::test::JamRig;

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min ((double) values.size() - 1.0, std::floor (p * (double) values.size()));
    return values[index];
}

/** Delays in ms from the callback that held each block's last input sample to its arrival. */
std::vector<double> delaysOf (const JamRig& rig, int musician, const juce::String& name)
{
    const auto callbacks = rig.callbacksOf (musician);
    const auto ratio = rig.deviceRate (musician) / rig.songRate();
    // Between rates the converter holds back eight input samples and lags two behind them.
    const auto start = rig.jamStartFrame (musician) + rig.latencyOffset (musician) + (ratio != 1.0 ? 6 : 0);

    std::vector<double> delays;
    for (const auto& arrival : rig.arrivalsOf (name))
    {
        const auto lastFrame = start + (juce::int64) std::ceil ((double) (arrival.position + arrival.count) * ratio);
        auto callback = std::lower_bound (callbacks.begin(), callbacks.end(), lastFrame,
                                          [] (const auto& c, juce::int64 frame) { return c.first < frame; });
        // A block cannot leave before the callback that captured it: a rounding step too far
        // picked the next one.
        if (callback != callbacks.end() && callback != callbacks.begin() && callback->second > arrival.atMs)
            --callback;
        if (callback != callbacks.end())
            delays.push_back (arrival.atMs - callback->second);
    }
    return delays;
}

double bytesPerSecond (const JamRig& rig, const juce::String& name)
{
    const auto arrivals = rig.arrivalsOf (name);
    if (arrivals.empty())
        return 0.0;
    double bytes = 0.0;
    for (const auto& a : arrivals)
        bytes += 8.0 + 2.0 * a.count + (double) corvala::sealedFrameOverhead;
    const auto seconds = (double) (arrivals.back().position + arrivals.back().count) / rig.songRate();
    return seconds > 0.0 ? bytes / seconds : 0.0;
}

int run()
{
    JamRig::Setup setup;
    setup.songRate = 48000.0;
    setup.songSeconds = 14.0;
    setup.speed = 1.0;
    setup.musicians = { { "Anna", 48000.0, 240, 480, 2 * 48000 }, { "Ben", 44100.0, 441, 1323, 2 * 48000 } };

    JamRig rig (setup);
    juce::String error;
    if (!rig.connect (error) || !rig.runSoundcheck (error) || !rig.runJam (8.0, error))
    {
        std::printf ("jam failed: %s\n", error.toRawUTF8());
        return 1;
    }

    std::printf ("jam over loopback, 48 kHz song, 10 ms device blocks, real-time pace\n");
    for (int i = 0; i < (int) setup.musicians.size(); ++i)
    {
        const auto& m = setup.musicians[(size_t) i];
        const auto delays = delaysOf (rig, i, m.name);
        std::printf ("%-5s (%5.1f kHz device): callback -> host ring median %6.2f ms, 99th percentile %6.2f ms "
                     "(%zu blocks); sends %8.0f bytes/s\n",
                     m.name.toRawUTF8(), m.deviceRate / 1000.0, percentile (delays, 0.5), percentile (delays, 0.99),
                     delays.size(), bytesPerSecond (rig, m.name));
    }
    std::printf ("goal: median under 15 ms, 99th percentile under 30 ms\n");
    rig.finish();
    return 0;
}
} // namespace

int main()
{
    tambrel::test::isolateHome();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = run();
    }
    tambrel::test::removeIsolatedHome();
    return result;
}
