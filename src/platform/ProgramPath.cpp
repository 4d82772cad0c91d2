/*
 * Walks the folders of PATH in order and returns the first file of the given name that this
 * process may execute.
 */
#include "platform/ProgramPath.h"

#include <unistd.h>

namespace corvala::platform
{
juce::File findProgramOnPath (const juce::String& program)
{
    for (auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
    {
        // An empty entry, which shells take as the current folder, is passed over.
        if (folder.isEmpty())
            continue;

        const auto candidate = juce::File (folder).getChildFile (program);

        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}
} // namespace corvala::platform
