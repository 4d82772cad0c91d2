/*
 * Makes itself JUCE's current logger while it lives and then restores the previous one, so nested
 * captures must end in reverse order; a mutex guards the lines against threads that log meanwhile.
 */
#include "support/LogCapture.h"

namespace tambrel::test
{
LogCapture::LogCapture() : previous (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

LogCapture::~LogCapture()
{
    juce::Logger::setCurrentLogger (previous);
}

juce::StringArray LogCapture::lines()
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Returns a copy, which stays unchanged while logging goes on.
    return logged;
}

int LogCapture::countStartingWith (const juce::String& prefix)
{
    const std::lock_guard<std::mutex> lock (mutex);
    int count = 0;
    for (const auto& line : logged)
        count += line.startsWith (prefix) ? 1 : 0;
    return count;
}

void LogCapture::logMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (mutex);
    logged.add (message);
}
} // namespace tambrel::test
