#include "app/CorvalaApplication.h"

#include "app/RootComponent.h"
#include "storage/SongLoader.h"

namespace corvala
{
CorvalaApplication::~CorvalaApplication()
{
    // The window's components refer to the look-and-feel, so the window goes first.
    mainWindow.reset();
}

const juce::String CorvalaApplication::getApplicationName()
{
    return "Tambrel";
}

const juce::String CorvalaApplication::getApplicationVersion()
{
    return "0.4.0";
}

bool CorvalaApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void CorvalaApplication::initialise (const juce::String&)
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    // Without it a close request can wait unseen until the next X event.
    xEventPump = std::make_unique<QueuedXEventPump>();
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void CorvalaApplication::shutdown()
{
    mainWindow.reset();
    xEventPump.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    // Running decodes must end before static destruction tears down what they use.
    songloader::shutdown();
}

void CorvalaApplication::systemRequestedQuit()
{
    // Quitting right after a jam: the window stays, saying so, until the recording is complete.
    auto* root = mainWindow != nullptr ? dynamic_cast<RootComponent*> (mainWindow->getContentComponent()) : nullptr;
    if (root != nullptr)
        root->quitWhenReady ([] { quit(); });
    else
        quit();
}

void CorvalaApplication::anotherInstanceStarted (const juce::String&) {}
void CorvalaApplication::suspended() {}
void CorvalaApplication::resumed() {}
void CorvalaApplication::unhandledException (const std::exception*, const juce::String&, int) {}
void CorvalaApplication::memoryWarningReceived() {}

bool CorvalaApplication::backButtonPressed()
{
    return false;
}

CorvalaApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (name, juce::Colour (palette::background), juce::DocumentWindow::allButtons, false)
{
    // Configured off the desktop and added once: on Linux each of these calls would otherwise
    // recreate the native window, and the title-bar switch maps it early, so a small stray
    // window would flash at the screen's corner before the real one.
    setUsingNativeTitleBar (true);
    setContentOwned (new RootComponent(), true);
    setResizable (true, true);
    setResizeLimits (960, 640, 10000, 10000);
    centreWithSize (1400, 900);
    addToDesktop();
    setVisible (true);
}

void CorvalaApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

juce::JUCEApplicationBase* createApplication()
{
    return new CorvalaApplication();
}
} // namespace corvala
