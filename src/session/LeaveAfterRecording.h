#pragma once

#include <functional>

#include <juce_events/juce_events.h>

#include "session/Clock.h"

namespace corvala
{
/**
    Leaving the host role (quitting, or going back to the start screen) right after a jam: the jam's
    recording is still being written, so the window stays, says so with the progress, and leaves
    only once the recording is complete. Leaving earlier would either end the program with its files
    half written or hold up the message thread without a word. A recording that has not moved for
    stallMs (a write stuck on a stalled disk or network share) may never end: then the user is
    offered to leave anyway. Message thread only.
*/
class LeaveAfterRecording : private juce::Timer
{
public:
    /** Whether a recording is being finished, how far it is (0 to 1), and giving up waiting for it
        (nothing waits for it at the end of the program either). */
    struct Source
    {
        std::function<bool()> busy;
        std::function<double()> progress;
        std::function<void()> abandon;
    };

    explicit LeaveAfterRecording (Source source, Clock clock = systemClock());
    ~LeaveAfterRecording() override;

    /** Runs leave at once when no recording is being finished, else once it is complete; true when
        it waits. A request while waiting replaces the one before (and keeps the time it waited). */
    bool leaveWhenFinished (std::function<void()> leave);
    bool isWaiting() const noexcept { return pending != nullptr; }
    /** How far the recording is, 0 to 1. */
    double getProgress() const { return source.progress ? source.progress() : 0.0; }
    /** While waiting: the recording has not moved for stallMs. */
    bool isStalled() const noexcept { return stalled; }
    /** While waiting: gives the recording up and leaves at once. */
    void leaveAnyway();

    /** While waiting: the progress may have moved, or the wait stalled (every poll). */
    std::function<void()> onChanged;

    static constexpr const char* waitingText = "Finishing the recording...";
    static constexpr const char* stalledText =
        "The recording has not moved on for 30 seconds: its disk or network share may be stalled. If you "
        "leave now, the stems not written yet are lost; the musicians' takes and the stems already written "
        "stay readable in the recording's folder.";
    static constexpr int pollIntervalMs = 100;
    static constexpr int stallMs = 30000;

private:
    void timerCallback() override;
    /** Notes a move of the progress; whether the wait has stalled. */
    void followProgress();
    void leave();

    Source source;
    Clock clock;
    std::function<void()> pending;
    double lastProgress = 0.0;
    juce::uint32 lastMoved = 0;
    bool stalled = false;

    friend class LeaveAfterRecordingTestAccess;
    JUCE_DECLARE_NON_COPYABLE (LeaveAfterRecording)
};
} // namespace corvala
