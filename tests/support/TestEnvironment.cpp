/*
 * Gives a test process its private HOME and the helpers that work in it: temporary folders, shell
 * commands, message loop pumping and shutdown hooks. isolateHome comes first, since the folder
 * helpers build on the folder it records.
 */
#include "TestEnvironment.h"

#include <cstdlib>
#include <vector>

#include <juce_events/juce_events.h>

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

#include "ChildProgram.h"

namespace tambrel::test
{
namespace
{
juce::File& isolatedHome()
{
    static juce::File home;
    return home;
}

std::vector<std::function<void()>>& shutdownHooks()
{
    static std::vector<std::function<void()>> hooks;
    return hooks;
}
} // namespace

void isolateHome()
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/tambrel-test-XXXXXX";
    if (const char* dir = ::mkdtemp (pattern))
    {
        isolatedHome() = juce::File (dir);
        ::setenv ("HOME", dir, 1);
        keepWebServicesLocal();
    }
}

void keepWebServicesLocal()
{
    // Port 9 (discard) of this machine refuses at once: a view that looks its address up reaches no
    // one outside. Tests of the services point these at their stand-ins.
    corvala::writeSetting (corvala::settingskeys::publicIpService, "http://127.0.0.1:9/");
    corvala::writeSetting (corvala::settingskeys::portTestService, "http://127.0.0.1:9");
}

void removeIsolatedHome()
{
    // The File is still empty when no folder was made, and then nothing is deleted. Setting
    // TAMBREL_KEEP_TEST_HOME keeps the folder for a look after the run.
    if (isolatedHome() != juce::File() && std::getenv ("TAMBREL_KEEP_TEST_HOME") == nullptr)
        isolatedHome().deleteRecursively();
}

juce::File homeFolder()
{
    return isolatedHome();
}

juce::File makeTempFolder (const juce::String& prefix)
{
    // The first call takes the bare prefix, later ones a numbered name. Creating the folder
    // creates work too.
    auto folder = isolatedHome().getChildFile ("work").getNonexistentChildFile (prefix, {}, false);
    folder.createDirectory();
    return folder;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition())
    {
        // The signed difference survives the wrap of the 32-bit counter: 4294967290 + 100 gives
        // the deadline 94, and at counter 10 there are still 84 ms left.
        if ((juce::int32) (deadline - juce::Time::getMillisecondCounter()) <= 0)
            return condition();
        mm->runDispatchLoopUntil (5);
    }
    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

int runCommand (const juce::String& command, juce::String* output)
{
    ChildProgram process;
    if (!process.start (juce::StringArray{ "/bin/sh", "-c", command }))
        return -1;
    const auto text = process.readAll();
    if (output != nullptr)
        *output = text;
    return process.waitForExit();
}

bool hasProgram (const juce::String& name)
{
    return runCommand ("command -v " + name.quoted ('\'') + " >/dev/null 2>&1") == 0;
}

void addShutdownHook (std::function<void()> hook)
{
    shutdownHooks().push_back (std::move (hook));
}

void runShutdownHooks()
{
    // Hooks run in the order they were added; clearing the list makes a second call do nothing.
    for (auto& hook : shutdownHooks())
        hook();
    shutdownHooks().clear();
}
} // namespace tambrel::test
