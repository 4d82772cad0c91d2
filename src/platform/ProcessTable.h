#pragma once

#include <vector>

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/** What the system tells about running processes. */
class ProcessTable
{
public:
    static int currentProcessId();

    /** The file name of the process's executable without its extension; empty when the process
        does not exist or cannot be looked at. */
    static juce::String executableName (int processId);

    /** The processes and all processes descended from them (children, their children, ...), each
        once. The system's process list is read once, however many roots are given. */
    static std::vector<int> processTree (const std::vector<int>& rootProcessIds);
};
} // namespace corvala::platform
