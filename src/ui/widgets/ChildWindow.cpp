#include "ui/widgets/ChildWindow.h"

#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
std::unique_ptr<ChildWindow> ChildWindow::create (const juce::String& title, juce::Component& content, int width,
                                                  int height)
{
    std::unique_ptr<ChildWindow> window (new ChildWindow (title));
    window->setUsingNativeTitleBar (true);
    window->setResizable (true, false);
    window->setContentNonOwned (&content, false);
    window->centreWithSize (width, height);
    // Added to the desktop only now, configured: JUCE recreates the native window for each of the
    // settings above and brings it to the front, which on Linux maps it although it is hidden.
    window->addToDesktop();
    return window;
}

ChildWindow::ChildWindow (const juce::String& title)
    : juce::DocumentWindow (title, juce::Colour (palette::background),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false)
{
}

void ChildWindow::closeButtonPressed()
{
    setVisible (false);
}
} // namespace corvala
