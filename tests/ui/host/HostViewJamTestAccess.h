#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TestEnvironment.h"
#include "support/WidgetTestHelpers.h"
#include "ui/host/HostView.h"

namespace corvala
{
/** Reaches the host view's hosting and jam parts for the tests. */
class HostViewJamTestAccess
{
public:
    static HostSession& session (HostView& v) { return v.session; }
    static juce::Label& status (HostView& v) { return v.statusLabel; }
    static juce::Button& disconnect (HostView& v) { return v.disconnectButton; }
    static juce::Button& copyCode (HostView& v) { return v.copyCodeButton; }
    static juce::Button& runTest (HostView& v) { return v.runTestButton; }
    static ChatPanel& chat (HostView& v) { return v.chatPanel; }
    static juce::ListBox& songs (HostView& v) { return v.librarySongList; }
    static juce::ListBox& musicians (HostView& v) { return v.musiciansList; }
    static juce::Button& prepare (HostView& v) { return v.prepareJamButton; }
    static juce::Button& start (HostView& v) { return v.startJamButton; }
    static juce::Button& stopJam (HostView& v) { return v.stopJamButton; }
    static juce::Button& record (HostView& v) { return v.recordToggle; }
    static juce::Label& readiness (HostView& v) { return v.readinessLabel; }
    static juce::Label& countdown (HostView& v) { return v.countdownLabel; }
    static LogEditor& log (HostView& v) { return v.logEditor; }
};
} // namespace corvala

namespace tambrel::test
{
using HostAccess = corvala::HostViewJamTestAccess;

inline std::unique_ptr<corvala::HostView> makeShownHostView (int width = 1400, int height = 900)
{
    auto view = std::make_unique<corvala::HostView>();
    view->setSize (width, height);
    view->addToDesktop (0);
    view->setVisible (true);
    return view;
}

/** The dialog the view has shown, once it is there. */
inline juce::AlertWindow* waitForDialog()
{
    juce::AlertWindow* dialog = nullptr;
    pumpUntil (
        [&]
        {
            dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            return dialog != nullptr;
        },
        5000);
    return dialog;
}

/** Presses the dialog's button with that text and waits until the dialog has gone. */
inline void pressDialogButton (juce::AlertWindow& dialog, const juce::String& text)
{
    juce::Button* found = nullptr;
    for (auto* child : dialog.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            found = button;
    ASSERT_NE (found, nullptr) << text;
    found->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 5000));
    pumpFor (50); // the dialog's callback runs after it has left the modal stack
}

/** Fills the dialog's fields by name and presses the button. */
inline void answerDialog (juce::AlertWindow& dialog, std::initializer_list<std::pair<const char*, juce::String>> fields,
                          const juce::String& button)
{
    for (const auto& [name, text] : fields)
    {
        auto* editor = dialog.getTextEditor (name);
        ASSERT_NE (editor, nullptr) << name;
        editor->setText (text);
    }
    pressDialogButton (dialog, button);
}

/** A port nobody listens on just now. */
inline int freePort()
{
    juce::StreamingSocket probe;
    if (!probe.createListener (0, "127.0.0.1"))
        return 0;
    const auto port = probe.getBoundPort();
    probe.close();
    return port;
}
} // namespace tambrel::test
