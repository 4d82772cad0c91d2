#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** True when a name a peer sent ("recId", "fileName", ...) may become a folder or file name as it is:
    not empty, not "." or "..", and unchanged by juce::File::createLegalFileName (so no separator, no
    character the file system refuses, not over-long). Receivers refuse messages whose names fail this. */
bool isAcceptablePeerName (const juce::String& name);

/** True when an offer id is exactly 32 lowercase hexadecimal characters (a UUID without separators). */
bool isAcceptableOfferId (const juce::String& offerId);
} // namespace corvala
