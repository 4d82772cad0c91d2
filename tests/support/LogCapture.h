#pragma once

#include <mutex>

#include <juce_core/juce_core.h>

namespace tambrel::test
{
/** Collects what the program writes to JUCE's log while it lives. */
class LogCapture : public juce::Logger
{
public:
    LogCapture();
    ~LogCapture() override;

    juce::StringArray lines();
    /** How many lines so far start with prefix. */
    int countStartingWith (const juce::String& prefix);

private:
    void logMessage (const juce::String& message) override;

    juce::Logger* previous = nullptr;
    std::mutex mutex;
    juce::StringArray logged;
};
} // namespace tambrel::test
