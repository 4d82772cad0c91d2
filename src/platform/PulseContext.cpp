#include "platform/PulseContext.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <juce_events/juce_events.h>

#include "platform/PulseDeviceScan.h"

namespace corvala::platform
{
namespace
{
void signalMainloop (pa_threaded_mainloop* mainloop)
{
    pa_threaded_mainloop_signal (mainloop, 0);
}

void onContextState (pa_context*, void* userdata)
{
    signalMainloop (static_cast<pa_threaded_mainloop*> (userdata));
}

void onOperationState (pa_operation*, void* userdata)
{
    signalMainloop (static_cast<pa_threaded_mainloop*> (userdata));
}

void raiseToRealtime (pa_threaded_mainloop*, void*)
{
    // The mainloop thread passes the server's requests on to the devices' I/O threads: when it
    // waits behind busy ordinary threads, playback runs dry. Where real-time scheduling is not
    // permitted it stays an ordinary thread.
    sched_param param{};
    param.sched_priority = PulseContext::realtimePriority;
    pthread_setschedparam (pthread_self(), SCHED_RR, &param);
}

struct Timeout
{
    pa_threaded_mainloop* mainloop = nullptr;
    bool expired = false;
};

void onTimeout (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* timeout = static_cast<Timeout*> (userdata);
    timeout->expired = true;
    signalMainloop (timeout->mainloop);
}

template <typename Info>
void onLatencyInfo (pa_context*, const Info* info, int eol, void* userdata)
{
    if (eol == 0 && info != nullptr)
        *static_cast<double*> (userdata) = (double) info->configured_latency / 1.0e6;
}

} // namespace

PulseContext::ScopedLock::ScopedLock (PulseContext& owner) : context (owner)
{
    if (context.mainloop != nullptr)
        pa_threaded_mainloop_lock (context.mainloop);
}

PulseContext::ScopedLock::~ScopedLock()
{
    if (context.mainloop != nullptr)
        pa_threaded_mainloop_unlock (context.mainloop);
}

PulseContext::PulseContext()
{
    mainloop = pa_threaded_mainloop_new();

    if (mainloop == nullptr || pa_threaded_mainloop_start (mainloop) < 0)
    {
        // Without its thread the mainloop is useless; keep the object but never connect.
        if (mainloop != nullptr)
            pa_threaded_mainloop_free (mainloop);

        mainloop = nullptr;
        lastError = "The PulseAudio client could not start its thread.";
        return;
    }

    // Queuing the call adds an event to the running loop: only under its lock.
    pa_threaded_mainloop_lock (mainloop);
    pa_threaded_mainloop_once_unlocked (mainloop, raiseToRealtime, nullptr);
    pa_threaded_mainloop_unlock (mainloop);
}

PulseContext::~PulseContext()
{
    if (mainloop == nullptr)
        return;

    {
        ScopedLock lock (*this);
        disconnect();
    }

    pa_threaded_mainloop_stop (mainloop);
    pa_threaded_mainloop_free (mainloop);
}

PulseContext& PulseContext::getInstance()
{
    static PulseContext instance;
    return instance;
}

pa_context* PulseContext::getConnectedContext (int timeoutMs)
{
    if (mainloop == nullptr)
        return nullptr;

    if (context != nullptr)
    {
        // Still being made after an earlier caller's wait ran out: only a caller that gives a wait
        // of its own waits for it again.
        if (connecting && timeoutMs > 0 && PA_CONTEXT_IS_GOOD (pa_context_get_state (context)))
            waitUntil ([this] { return isSettled(); }, timeoutMs);

        const auto state = pa_context_get_state (context);

        if (state == PA_CONTEXT_READY)
        {
            connecting = false;
            return context;
        }

        if (connecting && PA_CONTEXT_IS_GOOD (state))
            return nullptr;
    }

    // A context that failed (the server went away) cannot be reused: start a new one.
    disconnect();
    return connect (timeoutMs > 0 ? timeoutMs : requestTimeoutMs()) ? context : nullptr;
}

bool PulseContext::connect (int timeoutMs)
{
    context = pa_context_new (pa_threaded_mainloop_get_api (mainloop), "Tambrel");

    if (context == nullptr)
    {
        lastError = "The PulseAudio client could not be created.";
        return false;
    }

    pa_context_set_state_callback (context, onContextState, mainloop);
    connecting = false;
    stalled = probing = false;

    if (pa_context_connect (context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    {
        lastError = "Could not connect to the PulseAudio server: " +
                    juce::String::fromUTF8 (pa_strerror (pa_context_errno (context))) + ".";
        disconnect();
        return false;
    }

    if (!waitUntil ([this] { return isSettled(); }, timeoutMs) && PA_CONTEXT_IS_GOOD (pa_context_get_state (context)))
    {
        // A server that takes long to answer: the connection goes on, and the first call after
        // it is made uses it.
        connecting = true;
        lastError = "The PulseAudio server does not answer.";
        return false;
    }

    if (pa_context_get_state (context) != PA_CONTEXT_READY)
    {
        const auto code = pa_context_errno (context);
        lastError = "Could not connect to the PulseAudio server" +
                    (code != 0 ? ": " + juce::String::fromUTF8 (pa_strerror (code)) + "." : juce::String ("."));
        disconnect();
        return false;
    }

    lastError = {};
    return true;
}

void PulseContext::disconnect()
{
    if (context == nullptr)
        return;

    pa_context_set_state_callback (context, nullptr, nullptr);
    pa_context_disconnect (context);
    pa_context_unref (context);
    context = nullptr;
    connecting = stalled = probing = false;

    // Disconnecting dropped the scan's requests; another server's devices start unknown.
    scan.reset();
    known = {};
    hasKnown = false;
}

juce::String PulseContext::getLastError() const
{
    return lastError;
}

bool PulseContext::waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    if (mainloop == nullptr || done())
        return done();

    if (stalled)
        return false;

    Timeout slice{ mainloop, false };
    auto* api = pa_threaded_mainloop_get_api (mainloop);
    const auto sliceEnd = []
    {
        struct timeval when;
        pa_timeval_add (pa_gettimeofday (&when), (pa_usec_t) waitSliceMs * PA_USEC_PER_MSEC);
        return when;
    };

    auto when = sliceEnd();
    auto* event = api->time_new (api, &when, onTimeout, &slice);
    const auto start = juce::Time::getMillisecondCounter();
    auto timedOut = false;

    while (!done())
    {
        pa_threaded_mainloop_wait (mainloop);

        if (!slice.expired)
            continue;

        // A thread that is asked to exit stops waiting: its owner is waiting for it.
        if (juce::Thread::currentThreadShouldExit())
            break;

        if ((int) (juce::Time::getMillisecondCounter() - start) >= timeoutMs)
        {
            timedOut = true;
            break;
        }

        slice.expired = false;
        when = sliceEnd();
        api->time_restart (event, &when);
    }

    api->time_free (event);

    if (done())
        return true;

    if (timedOut)
        markStalled();

    return false;
}

void PulseContext::markStalled()
{
    // Only a connected server can stall; a connection still being made is handled by connect.
    if (context == nullptr || pa_context_get_state (context) != PA_CONTEXT_READY)
        return;

    stalled = true;

    if (probing)
        return;

    // Its answer says the server is back. Cancelled with the context if that fails instead.
    auto* probe = pa_context_get_server_info (
        context,
        [] (pa_context*, const pa_server_info*, void* userdata)
        {
            auto* self = static_cast<PulseContext*> (userdata);
            self->stalled = self->probing = false;
            signalMainloop (self->mainloop);
        },
        this);

    if (probe != nullptr)
    {
        probing = true;
        pa_operation_unref (probe);
    }
}

int PulseContext::requestTimeoutMs()
{
    return juce::MessageManager::existsAndIsCurrentThread() ? messageThreadTimeoutMs : workerTimeoutMs;
}

bool PulseContext::waitForOperation (pa_operation* operation, int timeoutMs)
{
    if (operation == nullptr)
        return false;

    if (timeoutMs <= 0)
        timeoutMs = requestTimeoutMs();

    pa_operation_set_state_callback (operation, onOperationState, mainloop);
    const auto finished =
        waitUntil ([operation] { return pa_operation_get_state (operation) != PA_OPERATION_RUNNING; }, timeoutMs);

    if (!finished)
        pa_operation_cancel (operation);

    pa_operation_set_state_callback (operation, nullptr, nullptr);
    const auto ok = pa_operation_get_state (operation) == PA_OPERATION_DONE;
    pa_operation_unref (operation);
    return ok;
}

void PulseContext::signal()
{
    if (mainloop != nullptr)
        signalMainloop (mainloop);
}

bool PulseContext::querySnapshot (PulseDeviceSnapshot& snapshot)
{
    if (queryDevices (snapshot) == Answer::answered)
        return true;

    snapshot = {};
    return false;
}

PulseContext::Answer PulseContext::queryDevices (PulseDeviceSnapshot& snapshot)
{
    snapshot = {};

    if (mainloop == nullptr)
        return Answer::unreachable;

    ScopedLock lock (*this);
    // Before the server's first answer there are no last lists to fall back on, and empty ones
    // would show a machine without devices (the talk-mic list, the engine's device at start).
    const auto timeoutMs = hasKnown ? requestTimeoutMs() : firstListingTimeoutMs;
    const auto start = juce::Time::getMillisecondCounter();
    auto* ctx = getConnectedContext (timeoutMs);

    if (ctx == nullptr)
        return connecting ? Answer::late : Answer::unreachable;

    // A scan still out from an earlier caller is waited for rather than asked again.
    if (scan == nullptr || scan->isFinished())
    {
        scan = std::make_unique<PulseDeviceScan> (ctx, [this] (PulseDeviceScan& finished) { scanFinished (finished); });
        ++startedScans;
    }

    const auto wanted = startedScans;
    const auto answeredOrGone = [this, wanted]
    { return knownScan >= wanted || scan == nullptr || scan->isFinished() || !isReady(); };
    const auto spent = (int) (juce::Time::getMillisecondCounter() - start);
    waitUntil (answeredOrGone, juce::jmax (1, timeoutMs - spent));

    if (!isReady())
        return Answer::unreachable;

    snapshot = known;
    return knownScan >= wanted ? Answer::answered : Answer::late;
}

void PulseContext::scanFinished (PulseDeviceScan& finished)
{
    // Only the current scan has requests out: a dropped one is never answered.
    if (finished.hasSucceeded())
    {
        known = finished.getSnapshot();
        hasKnown = true;
        knownScan = startedScans;
    }

    signalMainloop (mainloop);
}

bool PulseContext::isReady() const
{
    return context != nullptr && pa_context_get_state (context) == PA_CONTEXT_READY;
}

bool PulseContext::isSettled() const
{
    const auto state = pa_context_get_state (context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD (state);
}

bool PulseContext::queryConfiguredLatency (const juce::String& deviceName, bool isSink, double& seconds)
{
    auto* ctx = mainloop != nullptr ? getConnectedContext() : nullptr;

    if (ctx == nullptr)
        return false;

    auto found = -1.0;
    auto* operation =
        isSink
            ? pa_context_get_sink_info_by_name (ctx, deviceName.toRawUTF8(), onLatencyInfo<pa_sink_info>, &found)
            : pa_context_get_source_info_by_name (ctx, deviceName.toRawUTF8(), onLatencyInfo<pa_source_info>, &found);

    if (!waitForOperation (operation) || found < 0.0)
        return false;

    seconds = found;
    return true;
}
} // namespace corvala::platform
