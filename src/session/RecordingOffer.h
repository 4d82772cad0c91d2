#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** The host's offer to send a jam recording, with the texts that ask the musician about it. */
struct RecordingOffer
{
    juce::String recId; ///< as the host sent it: the answer names the recording by it
    juce::String song;  ///< made safe to show; the recording id when the offer names no song
    juce::int64 totalBytes = 0;

    /** The offer object as the host sends it ("recId", "song", "totalBytes"; other fields unused). */
    static RecordingOffer fromVar (const juce::var& offer);

    /** False for an offer without a recording id, which is ignored. */
    bool isValid() const { return recId.isNotEmpty(); }

    /** The size in MiB with one decimal and " MB". */
    juce::String sizeText() const;
    /** The question box's title and text. */
    static constexpr const char* questionTitle = "Receive recording?";
    juce::String questionText() const;
    /** The Recordings window's status once the offer is accepted. */
    juce::String receivingText() const;
};
} // namespace corvala
