#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** Shows a dialog with text fields modally, so that typing goes where the user expects: its first
    field takes the keys once the dialog's window is on screen and has the focus (which, on a slow
    display or with a window manager, comes only after the dialog was shown), and the window it came
    from takes the focus back when it closes. */
class TypingDialog
{
public:
    /** Shows dialog, which deletes itself once dismissed; answer runs with its result while the
        dialog still exists, before origin's window takes the focus back. */
    static void show (juce::AlertWindow* dialog, juce::Component& origin, std::function<void (int)> answer);
};
} // namespace corvala
