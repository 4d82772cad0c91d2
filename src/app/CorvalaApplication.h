#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/QueuedXEventPump.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
/** The application object: installs the look-and-feel and owns the one main window. */
class CorvalaApplication : public juce::JUCEApplication
{
public:
    CorvalaApplication() = default;
    ~CorvalaApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    /** Quits, but not before the host's jam recording is complete. */
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void suspended() override;
    void resumed() override;
    void unhandledException (const std::exception*, const juce::String& sourceFilename, int lineNumber) override;
    void memoryWarningReceived() override;
    bool backButtonPressed() override;

    /** The main window: closing it quits the program. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    CorvalaLookAndFeel lookAndFeel;
    std::unique_ptr<QueuedXEventPump> xEventPump;
    std::unique_ptr<MainWindow> mainWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvalaApplication)
};

juce::JUCEApplicationBase* createApplication();
} // namespace corvala
