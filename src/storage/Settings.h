#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** The program's data folder ("Corvala" in the user's application-data folder), created when missing. */
juce::File getDataFolder();

/** The data folder's "settings.json"; creates the data folder (not the file) if missing. */
juce::File settingsFile();

/** The stored value of key, or defaultValue when the file, the object or the key is missing. The file
    is read once (again when HOME changes) and held in memory; any thread. */
juce::var readSetting (const juce::String& key, const juce::var& defaultValue);

/** Stores value under key: the file is read, changed in that key and rewritten whole at once, and what
    was written is held in memory. A failed write is not reported; the value is still held. */
void writeSetting (const juce::String& key, const juce::var& value);

/** Drops the settings held in memory, so the next read loads the file again: for a file another
    program changed. */
void reloadSettings();

/** Writes v as the program's JSON file form: multi-line, UTF-8 without BOM, CR LF line ends, replacing the file
    whole. False when the new content did not reach the disk whole; the old file is then left as it was. */
bool writeJsonFile (const juce::File& file, const juce::var& v);
} // namespace corvala
