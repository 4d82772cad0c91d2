#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "support/TestEnvironment.h"

namespace tambrel::test
{
/** The summary that inspect_recording.py prints for a recording folder (WAV formats read back by
    Python's wave module, meta.json as parsed), or a void var when the script failed. With peaks,
    each WAV also lists the frames where its first channel reaches 0.05. */
inline juce::var inspectRecording (const juce::File& folder, bool peaks = false)
{
    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/audio/inspect_recording.py");
    juce::String output;
    if (runCommand ("/usr/bin/python3 " + script.getFullPathName().quoted() + " " + folder.getFullPathName().quoted() +
                        (peaks ? " --peaks" : "") + " 2>&1",
                    &output) != 0)
    {
        ADD_FAILURE() << output;
        return {};
    }
    return juce::JSON::parse (output);
}
} // namespace tambrel::test
