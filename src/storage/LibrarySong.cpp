#include "storage/LibrarySong.h"

namespace corvala
{
const LibraryStem* LibrarySong::findStem (const juce::String& stemId) const
{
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
    auto legal = juce::File::createLegalFileName (songName.trim());
    if (legal.isEmpty())
        legal = "unnamed";
    return legal + "_" + idSuffix;
}

bool isSafeStemFileName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    if (name.containsChar ('/') || name.containsChar ('\\'))
        return false;
    return juce::File::createLegalFileName (name) == name;
}

juce::var jsonProperty (const juce::var& obj, const juce::Identifier& key, const juce::var& fallback)
{
    if (auto* object = obj.getDynamicObject(); object != nullptr && object->hasProperty (key))
        return object->getProperty (key);
    return fallback;
}
} // namespace corvala
