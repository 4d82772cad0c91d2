#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
class CorvalaApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Tambrel"; }
    const juce::String getApplicationVersion() override { return "0.4.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
};

juce::JUCEApplicationBase* createApplication();
} // namespace corvala
