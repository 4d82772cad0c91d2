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
        dialog still exists, before origin's window takes the focus back. keys (may be none): the
        component inside that window that had the keys before, which gets them back too. */
    static void show (juce::AlertWindow* dialog, juce::Component& origin, std::function<void (int)> answer,
                      juce::Component* keys = nullptr);

    /** Gives origin's window the focus and keys (inside it, may be none) the keys, once the window
        has the focus: what show() does when its dialog closes, for a step that ended without one. */
    static void giveKeysBack (juce::Component& origin, juce::Component* keys);

    /** The component of origin's window that has the keys now, or none. */
    static juce::Component* keysIn (juce::Component& origin);
};
} // namespace corvala
