#pragma once

#include <juce_core/juce_core.h>

namespace tambrel::test
{
/** Runs pactl against the server of PULSE_SERVER; a failure fails the current test. Returns its output. */
juce::String pactlOrFail (const juce::String& arguments);

/** Loads a null sink (isSink) or a source remapped from a sink's monitor, described as given;
    arguments name it (and the master of a source). */
void loadPulseDevice (const juce::String& arguments, bool isSink, const juce::String& description);

/** Loads the cable pair as a machine with the cable has it ("CABLE Input", "CABLE Output"). */
void loadPulseCable();

/** Unloads, when it ends, every module loaded on the server during its lifetime (newest first),
    so the cases of a table can share one server. */
class PulseModuleScope
{
public:
    PulseModuleScope();
    ~PulseModuleScope();

private:
    static juce::StringArray moduleIndices();

    juce::StringArray before;

    JUCE_DECLARE_NON_COPYABLE (PulseModuleScope)
};
} // namespace tambrel::test
