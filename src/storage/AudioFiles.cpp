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
                   const auto byNature = a.getFileName().compareNatural (b.getFileName(), false);
                   return byNature != 0 ? byNature < 0 : a.getFileName().compare (b.getFileName()) < 0;
               });
    return files;
}
} // namespace corvala::audiofiles
