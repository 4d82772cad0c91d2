#include "storage/Settings.h"

#include <cstdlib>

#include "peer/PeerJson.h"
#include "storage/CheckedFileStream.h"

namespace corvala
{
namespace
{
juce::var loadSettingsObject (const juce::File& file)
{
    const auto text = file.existsAsFile() ? file.loadFileAsString() : juce::String();
    return juce::JSON::parse (text);
}

juce::String currentHome()
{
    const auto* home = std::getenv ("HOME");
    return home != nullptr ? juce::String::fromUTF8 (home) : juce::String();
}

/** The settings as last read or written, for the data folder of one HOME. Views read some keys on
    every timer tick, and the file can hold a plug-in's whole state. */
class SettingsCache
{
public:
    SettingsCache()
    {
        // Made here so that JUCE's count of live objects outlives this cache at exit.
        object = juce::var (new juce::DynamicObject());
    }

    juce::CriticalSection lock;

    /** The held settings; loads the file first when nothing is held for the current HOME. */
    const juce::var& get()
    {
        const auto home = currentHome();
        if (!loaded || home != loadedHome)
            set (loadSettingsObject (settingsFile()), home);
        return object;
    }

    void set (const juce::var& newObject, const juce::String& home)
    {
        object = newObject;
        loadedHome = home;
        loaded = true;
    }

    void forget() { loaded = false; }

private:
    juce::var object;
    juce::String loadedHome;
    bool loaded = false;
};

SettingsCache& cache()
{
    static SettingsCache instance;
    return instance;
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
    auto& settings = cache();
    const juce::ScopedLock lock (settings.lock);
    if (auto* object = settings.get().getDynamicObject(); object != nullptr && object->hasProperty (key))
        return object->getProperty (key).clone(); // a caller never shares an array or object with the cache
    return defaultValue;
}

void writeSetting (const juce::String& key, const juce::var& value)
{
    auto& settings = cache();
    const juce::ScopedLock lock (settings.lock);

    // From the file as it is now, not from memory: another instance of the program may have
    // written other keys since.
    const auto file = settingsFile();
    auto parsed = loadSettingsObject (file);
    if (parsed.getDynamicObject() == nullptr)
        parsed = juce::var (new juce::DynamicObject());

    parsed.getDynamicObject()->setProperty (key, value);
    writeJsonFile (file, parsed);
    // Held even when the file could not be written: the program goes on with what the user chose.
    settings.set (parsed, currentHome());
}

void reloadSettings()
{
    auto& settings = cache();
    const juce::ScopedLock lock (settings.lock);
    settings.forget();
}

bool writeJsonFile (const juce::File& file, const juce::var& v)
{
    juce::MemoryOutputStream text;
    text.writeText (toPeerJsonText (v, false), false, false, "\r\n");

    // Written beside the file and moved over it, as File::replaceWithText does; but that one moves
    // the new file over the old even when writing it failed, so a full disk would empty the file.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        CheckedFileStream out (temp.getFile(), 16384);
        if (!out.write (text.getData(), text.getDataSize()) || !out.close())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace corvala
