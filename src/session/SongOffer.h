#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** A musician's offer to upload a song into the host's library, with the texts that ask the host. */
struct SongOffer
{
    juce::String musician;
    juce::String offerId;
    juce::String name;
    int numFiles = 0;
    juce::int64 totalBytes = 0;

    /** The offer object as the server reports it ("offerId", "name", "numFiles", "totalBytes"); the names
        are made safe to show. */
    static SongOffer fromVar (const juce::String& musician, const juce::var& offer);

    /** A song name from a musician made safe to show and to store. */
    static juce::String cleanName (const juce::String& name);

    /** False for an offer without an id or a name, which is ignored. */
    bool isValid() const { return offerId.isNotEmpty() && name.isNotEmpty(); }

    /** The size in MiB with one decimal and " MB". */
    juce::String sizeText() const;
    /** The log line when the offer arrives. */
    juce::String arrivalLine() const;
    /** The question box's title and text. */
    static constexpr const char* questionTitle = "Receive song?";
    juce::String questionText() const;
};
} // namespace corvala
