/*
 * Checks that a close request which has already left the X socket for Xlib's own queue is still
 * dispatched while a QueuedXEventPump exists. A script in another process sends the request, a
 * pointer query pulls it off the socket, and pumping the loop must then reach the window's close
 * handler.
 */
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/QueuedXEventPump.h"
#include "support/TestEnvironment.h"

using namespace tambrel::test;

namespace
{
struct CountingWindow : juce::DocumentWindow
{
    CountingWindow() : juce::DocumentWindow ("Probe", juce::Colours::black, juce::DocumentWindow::allButtons, false)
    {
        setUsingNativeTitleBar (true);
        setSize (400, 300);
        addToDesktop();
        setVisible (true);
    }

    // Counts and does not close, so the window is still there to be asked afterwards.
    void closeButtonPressed() override { ++closeRequests; }

    int closeRequests = 0;
};
} // namespace

TEST (QueuedXEventPumpGui, ACloseRequestThatXlibReadAheadStillReachesTheWindow)
{
    corvala::QueuedXEventPump pump;
    CountingWindow window;
    pumpFor (300);

    const auto id = juce::String ((juce::int64) (juce::pointer_sized_int) window.getPeer()->getNativeHandle());
    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/app/send_wm_delete.py");
    juce::String output;
    ASSERT_EQ (runCommand ("/usr/bin/python3 " + script.getFullPathName().quoted() + " " + id + " 2>&1", &output), 0)
        << output;

    // The request has reached this process's socket; a reply awaited outside JUCE's dispatch (here
    // the pointer's position) makes Xlib read it along, and the socket goes quiet.
    juce::Thread::sleep (300);
    juce::Desktop::getMousePosition();
    // With an empty queue the final check could pass through the socket alone and prove nothing.
    ASSERT_GT (corvala::QueuedXEventPump::countQueuedEvents(), 0) << "the request never got into Xlib's queue";

    EXPECT_TRUE (pumpUntil ([&window] { return window.closeRequests == 1; }, 5000))
        << "the close request waits unseen in Xlib's queue";
}
