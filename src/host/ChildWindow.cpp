/*
 * Wraps a component owned by someone else in a resizable window with a native title bar. Closing
 * only hides it, so whoever holds the window can show it again.
 */
#include "host/ChildWindow.h"

#include "app/CorvalaLookAndFeel.h"

namespace corvala
{
std::unique_ptr<ChildWindow> ChildWindow::create (const juce::String& title, juce::Component& content, int width,
                                                  int height)
{
    std::unique_ptr<ChildWindow> window (new ChildWindow (title));
    window->setUsingNativeTitleBar (true);
    window->setResizable (true, false);
    // The content is only borrowed and must outlive its use here; false leaves the window's size
    // to centreWithSize below.
    window->setContentNonOwned (&content, false);
    window->centreWithSize (width, height);
    return window;
}

ChildWindow::ChildWindow (const juce::String& title)
    : juce::DocumentWindow (title, juce::Colour (palette::background),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
}

void ChildWindow::closeButtonPressed()
{
    setVisible (false);
}
} // namespace corvala
