/*
 * Helpers shared by song import and library scanning: stem lookup, random ids, folder names and
 * tolerant access to JSON properties.
 */
#include "storage/LibrarySong.h"

#include "peer/PeerNames.h"

namespace corvala
{
const LibraryStem* LibrarySong::findStem (const juce::String& stemId) const
{
    // By reference, since the returned pointer must address the array's own element.
    for (const auto& stem : stems)
        if (stem.id == stemId)
            return &stem;
    return nullptr;
}

juce::String makeRandomId()
{
    return juce::Uuid().toString().toLowerCase();
}

juce::String makeSongFolderName (const juce::String& songName, const juce::String& idSuffix)
{
    auto legal = legalChildName (songName);
    if (legal.isEmpty())
        legal = "unnamed";
    return legal + "_" + idSuffix;
}

bool isSafeStemFileName (const juce::String& name)
{
    return isAcceptablePeerName (name);
}

juce::var jsonProperty (const juce::var& obj, const juce::Identifier& key, const juce::var& fallback)
{
    // The fallback covers a non-object and a missing key; a key stored as null still returns null.
    if (auto* object = obj.getDynamicObject(); object != nullptr && object->hasProperty (key))
        return object->getProperty (key);
    return fallback;
}
} // namespace corvala
