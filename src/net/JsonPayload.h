#pragma once

#include <juce_core/juce_core.h>

#include "net/Message.h"

namespace corvala
{
/** The JSON value of a message's payload, decoded from UTF-8 tolerantly; a payload that is not valid
    JSON reads as void, so every key then takes its default. */
juce::var parseJsonPayload (const Message& message);
} // namespace corvala
