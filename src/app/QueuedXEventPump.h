#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/**
    Hands JUCE the X events that Xlib has already read but JUCE has not seen.

    JUCE 7 on Linux dispatches X events only when the X connection's socket turns readable. Any
    call that waits for a reply from the X server outside that dispatch (a timer asking whether
    the window is showing, a focus check, a paint waiting for its completion) makes Xlib read
    whatever else has arrived into its own queue; the socket then stays quiet and those events
    wait for the next one to arrive. A window manager's close request sent at such a moment is
    ignored until the user asks again. This timer looks at Xlib's queue and runs JUCE's own
    dispatch when something waits there.
*/
class QueuedXEventPump : private juce::Timer
{
public:
    QueuedXEventPump();
    ~QueuedXEventPump() override;

    /** Events Xlib holds that JUCE has not dispatched; 0 without an X display. */
    static int countQueuedEvents();

    /** Runs JUCE's dispatch of X events when Xlib holds any; message thread. */
    static void dispatchQueuedEvents();

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (QueuedXEventPump)
};
} // namespace corvala
