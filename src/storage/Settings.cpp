#include "storage/Settings.h"

namespace corvala
{
namespace
{
juce::var loadSettingsObject()
{
    const auto file = settingsFile();
    const auto text = file.existsAsFile() ? file.loadFileAsString() : juce::String();
    return juce::JSON::parse (text);
}
} // namespace

juce::File getDataFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Corvala");
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File settingsFile()
{
    return getDataFolder().getChildFile ("settings.json");
}

juce::var readSetting (const juce::String& key, const juce::var& defaultValue)
{
    const auto parsed = loadSettingsObject();
    if (auto* object = parsed.getDynamicObject(); object != nullptr && object->hasProperty (key))
        return object->getProperty (key);
    return defaultValue;
}

void writeSetting (const juce::String& key, const juce::var& value)
{
    auto parsed = loadSettingsObject();
    if (parsed.getDynamicObject() == nullptr)
        parsed = juce::var (new juce::DynamicObject());

    parsed.getDynamicObject()->setProperty (key, value);
    writeJsonFile (settingsFile(), parsed);
}

bool writeJsonFile (const juce::File& file, const juce::var& v)
{
    const auto text = juce::JSON::toString (v, false, 15);
    return file.replaceWithText (text, false, false, "\r\n");
}
} // namespace corvala
