#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TestEnvironment.h"

namespace tambrel::test
{
/** The direct child of the given type whose text (label text or button text) matches, or nullptr. */
template <typename ComponentType>
ComponentType* findChildWithText (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText() != text)
            continue;
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() != text)
            continue;
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            return typed;
    }
    return nullptr;
}

/** The direct children of the given type. */
template <typename ComponentType>
juce::Array<ComponentType*> findChildrenOfType (juce::Component& parent)
{
    juce::Array<ComponentType*> found;
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            found.add (typed);
    return found;
}

/** Saves the component as a picture (name.png) when TAMBREL_SHOTS_DIR names a folder. */
inline void saveShot (juce::Component& component, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOTS_DIR", {});
    if (folder.isEmpty())
        return;
    component.repaint();
    pumpFor (100);
    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    const auto file = juce::File (folder).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out)) << file.getFullPathName();
}

/** Whether the dialog's field takes the keys typed now, once its window has come on screen. */
inline bool fieldHasFocus (juce::AlertWindow& dialog, const juce::String& field)
{
    auto* editor = dialog.getTextEditor (field);
    return editor != nullptr && pumpUntil ([editor] { return editor->hasKeyboardFocus (false); }, 20000);
}

/** Types text on the display's keyboard: the keys go to whichever window has the focus. */
inline void typeOnKeyboard (const juce::String& text)
{
    EXPECT_EQ (runCommand ("xdotool type --delay 10 -- " + text.quoted ('\'')), 0) << text;
}

/** Presses keys (xdotool's names, e.g. "ctrl+a Return") on the display's keyboard. */
inline void pressOnKeyboard (const juce::String& keys)
{
    EXPECT_EQ (runCommand ("xdotool key --delay 10 " + keys), 0) << keys;
}

/** Clicks the middle of the component with the display's pointer. */
inline void clickOnScreen (juce::Component& component)
{
    const auto centre = component.getScreenBounds().getCentre();
    EXPECT_EQ (runCommand ("xdotool mousemove " + juce::String (centre.x) + " " + juce::String (centre.y) + " click 1"),
               0);
}

/** Each channel within tolerance of the expected colour. */
inline ::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed()) &&
        near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not within " << tolerance
                                         << " of " << expected.toDisplayString (true);
}
} // namespace tambrel::test
