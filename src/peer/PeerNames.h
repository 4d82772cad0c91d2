#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** True when a name a peer sent ("recId", "fileName", ...) may become a folder or file name as it is:
    not empty, not "." or "..", not starting with "~" (which juce::File reads as a home folder), and
    unchanged by juce::File::createLegalFileName (so no separator, no character the file system
    refuses, not over-long). Receivers refuse messages whose names fail this. */
bool isAcceptablePeerName (const juce::String& name);

/** The only way a name from another machine (a stem, song, recording or upload file name, or one made
    from it) becomes a path: folder's child of exactly that name when it lies directly in folder (as
    isAcceptablePeerName, but without its length limit); otherwise an empty File, which names nothing. */
juce::File peerNamedChild (const juce::File& folder, const juce::String& name);

/** text trimmed and made a legal file name (juce::File::createLegalFileName) without leading "~", so
    that it names a child of a folder; may be empty or only dots, which the caller replaces. */
juce::String legalChildName (const juce::String& text);

/** True when an offer id is exactly 32 lowercase hexadecimal characters (a UUID without separators). */
bool isAcceptableOfferId (const juce::String& offerId);
} // namespace corvala
