#pragma once

#include <juce_core/juce_core.h>

namespace corvala::audiofiles
{
/** The extensions a song's stems may have, as a juce::File::hasFileExtension list. */
inline constexpr const char* extensions = "wav;mp3;flac;aiff;aif;ogg";
/** The same as a file-chooser pattern. */
inline constexpr const char* chooserPattern = "*.wav;*.mp3;*.flac;*.aiff;*.aif;*.ogg";

/** True when file's extension is one of the audio extensions, in any letter case. */
bool isAudioFile (const juce::File& file);

/** The audio files directly inside folder (not in its sub-folders), sorted by file name in natural
    order ignoring letter case ("Track 1", "track 2", "Track 10"). */
juce::Array<juce::File> inFolder (const juce::File& folder);
} // namespace corvala::audiofiles
