// A dialog with text fields, driven with the display's own keyboard and pointer on a display that
// maps windows late and focuses none, as a loaded machine without a window manager does.

#include <gtest/gtest.h>

#include "support/GuiTestHelpers.h"
#include "support/LateWindowManager.h"
#include "support/OwnDisplay.h"
#include "ui/widgets/TypingDialog.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
/** A window with a text line of its own, as the views have their chat line. */
struct OriginWindow : juce::Component
{
    OriginWindow()
    {
        addAndMakeVisible (line);
        setBounds (100, 100, 600, 300);
        addToDesktop (0);
        setVisible (true);
    }

    void resized() override { line.setBounds (20, 200, 400, 30); }

    juce::TextEditor line;
};

juce::AlertWindow* makeSongNameDialog()
{
    auto* dialog = new juce::AlertWindow ("Add song", "Song name:", juce::MessageBoxIconType::NoIcon);
    dialog->addTextEditor ("name", "Night Set");
    dialog->addTextEditor ("note", "");
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return dialog;
}

bool windowHasFocus (juce::Component& window)
{
    return pumpUntil ([&window] { return window.getPeer() != nullptr && window.getPeer()->isFocused(); }, 20000);
}
} // namespace

TEST (TypingDialogGui, TheFirstFieldTakesTheKeysOnceOnScreenAndTheOriginTakesThemBackAfterwards)
{
    ASSERT_TRUE (useOwnDisplay()); // the keyboard focus is this test's alone
    ASSERT_TRUE (hasProgram ("xdotool"));
    for (const bool mappedLate : { false, true })
    {
        SCOPED_TRACE (mappedLate ? "mapped late" : "mapped at once");
        OriginWindow origin;
        pumpFor (200);
        std::unique_ptr<LateWindowManager> late;
        if (mappedLate)
        {
            late = std::make_unique<LateWindowManager>();
            ASSERT_TRUE (late->isReady());
        }

        auto* dialog = makeSongNameDialog();
        auto* name = dialog->getTextEditor ("name");
        juce::String answered;
        TypingDialog::show (dialog, origin,
                            [&answered, dialog] (int result)
                            { answered = juce::String (result) + " " + dialog->getTextEditorContents ("name"); });

        // Whenever the window comes on screen, the keys typed then are the name's.
        ASSERT_TRUE (pumpUntil ([name] { return name->hasKeyboardFocus (false); }, 20000));
        saveShot (*dialog, "typing-dialog");
        pressOnKeyboard ("ctrl+a");
        typeOnKeyboard ("Evening");
        pressOnKeyboard ("Return");
        ASSERT_TRUE (pumpUntil ([&answered] { return answered.isNotEmpty(); }, 20000));
        EXPECT_EQ (answered, "1 Evening");

        // Back in the window it came from, a click in its line takes what is typed next.
        EXPECT_TRUE (windowHasFocus (origin));
        clickOnScreen (origin.line);
        typeOnKeyboard ("count of four");
        EXPECT_TRUE (pumpUntil ([&origin] { return origin.line.getText() == "count of four"; }, 20000))
            << origin.line.getText();
    }
}
