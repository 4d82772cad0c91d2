/*
 * Drives pactl to load virtual sound devices and to take them away again. PulseModuleScope keeps
 * no record of single loads: it notes the module indices present at construction and on
 * destruction unloads those that were not among them.
 */
#include "PulseModuleScope.h"

#include <gtest/gtest.h>

#include "PulseTestServer.h"

namespace tambrel::test
{
juce::String pactlOrFail (const juce::String& arguments)
{
    juce::String output;
    EXPECT_EQ (runPactl (arguments, &output), 0) << arguments << ": " << output;
    return output;
}

void loadPulseDevice (const juce::String& arguments, bool isSink, const juce::String& description)
{
    // The property list is one module argument with the description quoted inside it, in the quotes
    // both PulseAudio and PipeWire read; the shell gets it in single quotes.
    const auto properties =
        juce::String (isSink ? "sink" : "source") + "_properties='device.description=\"" + description + "\"'";
    // Each inner single quote becomes '\'' for the shell: close the quoting, add a literal quote,
    // open it again.
    pactlOrFail (juce::String ("load-module ") + (isSink ? "module-null-sink " : "module-remap-source ") + arguments +
                 " '" + properties.replace ("'", "'\\''") + "'");
}

void loadPulseCable()
{
    loadPulseDevice ("sink_name=cable", true, "CABLE Input");
    // This source names cable.monitor as its master, so the sink has to be loaded first.
    loadPulseDevice ("source_name=cable_out master=cable.monitor", false, "CABLE Output");
}

PulseModuleScope::PulseModuleScope() : before (moduleIndices()) {}

PulseModuleScope::~PulseModuleScope()
{
    const auto now = moduleIndices();

    for (int i = now.size(); --i >= 0;)
        if (!before.contains (now[i]))
            runPactl ("unload-module " + now[i]);
}

juce::StringArray PulseModuleScope::moduleIndices()
{
    juce::String listing;
    runPactl ("list short modules", &listing);
    juce::StringArray indices;

    // The index is the text before the first tab: "23", a tab and "module-null-sink" give "23".
    for (auto& line : juce::StringArray::fromLines (listing))
        if (line.trim().isNotEmpty())
            indices.add (line.upToFirstOccurrenceOf ("\t", false, false).trim());

    return indices;
}
} // namespace tambrel::test
