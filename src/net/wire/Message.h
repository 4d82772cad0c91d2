#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** One protocol message: its MessageType number and its payload (one-line UTF-8 JSON, a raw file chunk
    or an audio chunk). A receive loop reads every frame into the same Message. */
struct Message
{
    juce::uint16 type = 0;
    juce::MemoryBlock payload;
};
} // namespace corvala
