#pragma once

#include <functional>

#include <juce_events/juce_events.h>

namespace corvala
{
/**
    Leaving the host role (quitting, or going back to the start screen) right after a jam: the jam's
    recording is still being written, so the window stays, says so with the progress, and leaves
    only once the recording is complete. Leaving earlier would either end the program with its files
    half written or hold up the message thread without a word. Message thread only.
*/
class LeaveAfterRecording : private juce::Timer
{
public:
    /** Whether a recording is being finished, and how far it is (0 to 1). */
    struct Source
    {
        std::function<bool()> busy;
        std::function<double()> progress;
    };

    explicit LeaveAfterRecording (Source source);
    ~LeaveAfterRecording() override;

    /** Runs leave at once when no recording is being finished, else once it is complete; true when
        it waits. A request while waiting replaces the one before. */
    bool leaveWhenFinished (std::function<void()> leave);
    bool isWaiting() const noexcept { return pending != nullptr; }
    /** How far the recording is, 0 to 1. */
    double getProgress() const { return source.progress ? source.progress() : 0.0; }

    /** While waiting: the progress may have moved (every poll). */
    std::function<void()> onChanged;

    static constexpr const char* waitingText = "Finishing the recording...";
    static constexpr int pollIntervalMs = 100;

private:
    void timerCallback() override;

    Source source;
    std::function<void()> pending;

    JUCE_DECLARE_NON_COPYABLE (LeaveAfterRecording)
};
} // namespace corvala
