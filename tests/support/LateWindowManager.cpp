#include "LateWindowManager.h"

#include "OwnDisplay.h"

namespace tambrel::test
{
LateWindowManager::LateWindowManager (int mapDelayMs)
{
    // Only one program may manage a display, and it would hold back the windows of every test on it.
    if (!isOnOwnDisplay())
        return;

    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/support/late_window_manager.py");
    if (!program.start ({ "/usr/bin/python3", script.getFullPathName(), juce::String (mapDelayMs / 1000.0) }))
        return;

    juce::String said;
    char buffer[64];
    while (!said.contains ("ready"))
    {
        const auto count = program.read (buffer, (int) sizeof (buffer));
        if (count <= 0)
            return;
        said += juce::String (buffer, (size_t) count);
    }
    ready = true;
}
} // namespace tambrel::test
