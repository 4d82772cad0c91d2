#include <csignal>

#include "app/CorvalaApplication.h"

// Our own entry instead of START_JUCE_APPLICATION: SIGPIPE must be ignored before any socket
// write, or a peer that goes away kills the process.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return corvala::createApplication();
}

int main (int argc, char* argv[])
{
    std::signal (SIGPIPE, SIG_IGN);
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
