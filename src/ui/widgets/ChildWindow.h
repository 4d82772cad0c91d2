#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** A view's secondary window. It lives as long as its view and is only shown and hidden, so a
    half-filled form or a running job in it survives a close. The content is not owned: the view
    owns both the content and this window, and destroys the window first. */
class ChildWindow : public juce::DocumentWindow
{
public:
    /** A hidden window on the desktop with minimise and close buttons (no maximise), a native
        title bar and a native resizable frame, showing the given content, centred at the size. */
    static std::unique_ptr<ChildWindow> create (const juce::String& title, juce::Component& content, int width,
                                                int height);

    /** Hides the window; the window and its content keep all their state. */
    void closeButtonPressed() override;

private:
    explicit ChildWindow (const juce::String& title);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChildWindow)
};
} // namespace corvala
