#pragma once

#include <vector>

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

/** The name a song of these chosen files is offered: the name of the folder holding the first one. */
juce::String defaultSongName (const juce::Array<juce::File>& files);

/** One song that dropped paths make. */
struct DroppedSong
{
    juce::File source;             ///< the dropped folder or audio file
    juce::String name;             ///< the folder's name, or the file's name without its extension
    juce::Array<juce::File> files; ///< the stems in order; empty for a folder without audio files
};

/** What dropped paths import, in their order: a folder becomes one song of its audio files (inFolder),
    an audio file a song of its own; relative paths and other files are left out. */
std::vector<DroppedSong> songsFromDroppedPaths (const juce::StringArray& paths);
} // namespace corvala::audiofiles
