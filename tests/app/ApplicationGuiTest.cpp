/*
 * Takes the application object through its whole life inside the test process: created,
 * initialised, inspected, shut down. The main window is found by searching JUCE's desktop, so the
 * same lookup shows it absent before initialise, present after it and gone after shutdown. The
 * factory pointer is set before the object is created and cleared after it is deleted.
 */
#include <memory>

#include <gtest/gtest.h>

#include "app/CorvalaApplication.h"
#include "app/RootComponent.h"

using namespace corvala;

namespace
{
// Returns the first desktop component that is a DocumentWindow, skipping other kinds, or null when
// there is none.
juce::DocumentWindow* findMainWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::DocumentWindow*> (desktop.getComponent (i)))
            return window;
    return nullptr;
}
} // namespace

TEST (CorvalaApplicationGui, InitialiseOpensTheMainWindowAndShutdownTakesItAway)
{
    // JUCE expects an application factory whenever an application object exists.
    juce::JUCEApplicationBase::createInstance = &createApplication;
    std::unique_ptr<juce::JUCEApplicationBase> app (createApplication());

    EXPECT_EQ (app->getApplicationName(), "Tambrel");
    EXPECT_EQ (app->getApplicationVersion(), "0.4.0");
    EXPECT_TRUE (app->moreThanOneInstanceAllowed());
    EXPECT_FALSE (app->backButtonPressed());
    EXPECT_EQ (findMainWindow(), nullptr) << "no window before initialise";

    app->initialise ("--ignored");
    // The default look and feel is shared by the whole process, so it is checked again after
    // shutdown, when this type must no longer be installed.
    EXPECT_NE (dynamic_cast<CorvalaLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    auto* window = findMainWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Tambrel");
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xff14171c));
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isResizable());

    const auto flags = window->getDesktopWindowStyleFlags();
    for (const auto flag : { juce::ComponentPeer::windowHasMinimiseButton, juce::ComponentPeer::windowHasMaximiseButton,
                             juce::ComponentPeer::windowHasCloseButton, juce::ComponentPeer::windowIsResizable })
        EXPECT_NE (flags & flag, 0) << "style flag " << flag;

    auto* constrainer = window->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 960);
    EXPECT_EQ (constrainer->getMinimumHeight(), 640);
    EXPECT_EQ (constrainer->getMaximumWidth(), 10000);
    EXPECT_EQ (constrainer->getMaximumHeight(), 10000);

    auto* root = dynamic_cast<RootComponent*> (window->getContentComponent());
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getWidth(), 1400);
    EXPECT_EQ (root->getHeight(), 900);

    // The role's view goes with the window.
    root->showHost();
    // A SafePointer turns null when its component is deleted, so it can still be asked after
    // shutdown, when root itself would dangle.
    juce::Component::SafePointer<juce::Component> rootWatch (root);
    app->shutdown();
    EXPECT_EQ (rootWatch, nullptr);
    EXPECT_EQ (findMainWindow(), nullptr);
    EXPECT_EQ (dynamic_cast<CorvalaLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    app.reset();
    juce::JUCEApplicationBase::createInstance = nullptr;
}
