#pragma once

#include <functional>

#include "platform/PulseContext.h"

struct pa_server_info;

namespace corvala::platform
{
/**
    One listing of the server's sinks, sources and defaults. Its three requests go out together and
    are answered on the mainloop thread, so the listing completes even after its caller stopped
    waiting: a busy server's late answer is still kept. Used with the mainloop lock held; deleted
    only once finished or after its context was disconnected (which drops the requests).
*/
class PulseDeviceScan
{
public:
    /** Sends the requests; onFinished runs on the mainloop thread once all are answered. */
    PulseDeviceScan (pa_context* context, std::function<void (PulseDeviceScan&)> onFinished);

    bool isFinished() const noexcept { return outstanding == 0; }
    bool hasSucceeded() const noexcept { return isFinished() && !failed; }
    const PulseDeviceSnapshot& getSnapshot() const noexcept { return snapshot; }

private:
    static void onServerInfo (pa_context*, const pa_server_info* info, void* userdata);
    template <typename Info>
    static void onDeviceInfo (pa_context*, const Info* info, int eol, void* userdata);

    void track (pa_operation* operation);
    void answered (bool ok);

    PulseDeviceSnapshot snapshot;
    std::function<void (PulseDeviceScan&)> onFinished;
    int outstanding = 0;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (PulseDeviceScan)
};
} // namespace corvala::platform
