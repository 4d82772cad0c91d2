#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** One stem of a library song. */
struct LibraryStem
{
    juce::String id;       // never empty, unique within its song
    juce::String name;     // shown to users
    juce::String fileName; // the stem file's name inside the song folder
    juce::int64 fileSize = 0;
    double sampleRate = 44100.0;   // the file's own rate
    juce::int64 lengthSamples = 0; // at the file's own rate
};

/** One song of a library: a set of stems played together. */
struct LibrarySong
{
    juce::String id;
    juce::String name;
    double sampleRate = 44100.0;   // the first stem's rate
    juce::int64 lengthSamples = 0; // the longest stem, at the song's rate
    juce::Array<LibraryStem> stems;
    juce::File folder;

    /** The stem with exactly this id, or null; valid until the song's stems change. */
    const LibraryStem* findStem (const juce::String& stemId) const;
};

/** A new random id: 32 lowercase hexadecimal characters. */
juce::String makeRandomId();

/** The folder name of a song: its legal trimmed name without leading "~" (or "unnamed"), "_", then
    idSuffix. */
juce::String makeSongFolderName (const juce::String& songName, const juce::String& idSuffix);

/** True when name can only name a file directly inside a folder (isAcceptablePeerName). Names from song
    files and from hosts come from other machines, so everything that turns them into paths checks this
    first. */
bool isSafeStemFileName (const juce::String& name);

/** obj's property key when obj is an object holding it, else fallback. */
juce::var jsonProperty (const juce::var& obj, const juce::Identifier& key, const juce::var& fallback);
} // namespace corvala
