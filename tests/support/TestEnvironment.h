#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace tambrel::test
{
/** Gives this process its own empty HOME, so the data folder lands in HOME/.config/Corvala. */
void isolateHome();
void removeIsolatedHome();

/** Points the web services of the port test at a closed local port (isolateHome does it). */
void keepWebServicesLocal();

/** The isolated HOME of this process. */
juce::File homeFolder();

/** A fresh empty folder inside the isolated HOME. */
juce::File makeTempFolder (const juce::String& prefix = "tmp");

/** Pumps the message loop until condition holds or timeoutMs passes; returns the condition's last value. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

/** Pumps the message loop for the given time. */
void pumpFor (int milliseconds);

/** Runs a shell command; returns its exit status and fills output with stdout and stderr. */
int runCommand (const juce::String& command, juce::String* output = nullptr);

/** True when an executable of that name is on PATH. */
bool hasProgram (const juce::String& name);

/** Registers work to run before JUCE shuts down (e.g. stopping shared thread pools). */
void addShutdownHook (std::function<void()> hook);
void runShutdownHooks();
} // namespace tambrel::test
