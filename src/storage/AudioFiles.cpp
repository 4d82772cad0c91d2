/*
 * Finds audio files by extension and turns dropped paths into songs. Both folder listings and
 * single dropped files pass through isAudioFile(), so they accept the same formats; file contents
 * are not examined.
 */
#include "storage/AudioFiles.h"

#include <algorithm>

namespace corvala::audiofiles
{
bool isAudioFile (const juce::File& file)
{
    return file.hasFileExtension (extensions);
}

juce::Array<juce::File> inFolder (const juce::File& folder)
{
    juce::Array<juce::File> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (isAudioFile (entry.getFile()))
            files.add (entry.getFile());

    // Names equal but for letter case keep one fixed order, whatever order the listing gave.
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b)
               {
                   // "a.wav" and "A.wav" compare as 0 here, so the case-sensitive comparison
                   // decides and puts "A.wav" first.
                   const auto byNature = a.getFileName().compareNatural (b.getFileName(), false);
                   return byNature != 0 ? byNature < 0 : a.getFileName().compare (b.getFileName()) < 0;
               });
    return files;
}

juce::String defaultSongName (const juce::Array<juce::File>& files)
{
    return files.isEmpty() ? juce::String() : files.getFirst().getParentDirectory().getFileName();
}

std::vector<DroppedSong> songsFromDroppedPaths (const juce::StringArray& paths)
{
    std::vector<DroppedSong> songs;
    for (const auto& path : paths)
    {
        // juce::File expects an absolute path, so others are skipped before one is built.
        if (!juce::File::isAbsolutePath (path))
            continue;

        const juce::File item (path);
        // Folders are tested first: one named "Live.wav" is imported as a folder, under its full
        // name.
        if (item.isDirectory())
            songs.push_back ({ item, item.getFileName(), inFolder (item) });
        else if (isAudioFile (item))
            songs.push_back ({ item, item.getFileNameWithoutExtension(), { item } });
    }
    return songs;
}
} // namespace corvala::audiofiles
