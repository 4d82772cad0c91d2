#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace corvala
{
/** The first of folder / (base + suffix), folder / (base + " (2)" + suffix), folder / (base + " (3)"
    + suffix), ... that does not exist yet and that isTaken (when given) does not claim: how a new file
    or folder takes a name that is already in use, without touching what holds it. An empty File when
    the name would not lie directly in folder (peerNamedChild). */
juce::File firstFreeChild (const juce::File& folder, const juce::String& base, const juce::String& suffix = {},
                           const std::function<bool (const juce::File&)>& isTaken = {});
} // namespace corvala
