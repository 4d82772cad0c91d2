#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TestEnvironment.h"

namespace tambrel::test
{
/** The component as painted over an opaque backdrop, so translucent fills can be compared. */
inline juce::Image renderOver (juce::Component& component, juce::Colour backdrop)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()),
                       true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    component.paintEntireComponent (g, false);
    return image;
}

/** A button's own drawing in a given hover and press state, over an opaque backdrop (for button
    classes that make paintButton public). */
template <typename ButtonType>
juce::Image renderButtonOver (ButtonType& button, juce::Colour backdrop, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, button.getWidth()), juce::jmax (1, button.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (backdrop);
    button.paintButton (g, highlighted, down);
    return image;
}

/** Clicks the button as the user would and returns once the click has been handled (a posted
    click is handled before anything posted after it). The message loop runs everything posted
    meanwhile before it returns, so a short state the click starts may already be over. */
inline void clickAndWait (juce::Button& button)
{
    button.triggerClick();
    auto handled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([handled] { *handled = true; });
    ASSERT_TRUE (pumpUntil ([handled] { return *handled; }, 5000));
}

/** Presses a key in the component and returns once what the key posted has been handled. */
inline void pressKeyAndWait (juce::Component& component, const juce::KeyPress& key)
{
    component.keyPressed (key);
    auto handled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([handled] { *handled = true; });
    ASSERT_TRUE (pumpUntil ([handled] { return *handled; }, 5000));
}
} // namespace tambrel::test
