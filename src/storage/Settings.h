#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** The program's data folder ("Corvala" in the user's application-data folder), created when missing. */
juce::File getDataFolder();

/** The data folder's "settings.json"; creates the data folder (not the file) if missing. */
juce::File settingsFile();

/** The stored value of key, or defaultValue when the file, the object or the key is missing. */
juce::var readSetting (const juce::String& key, const juce::var& defaultValue);

/** Stores value under key and rewrites the whole file at once; a failed write is not reported. */
void writeSetting (const juce::String& key, const juce::var& value);

/** Writes v as the program's JSON file form: multi-line, UTF-8 without BOM, CR LF line ends, replacing the file whole.
 */
bool writeJsonFile (const juce::File& file, const juce::var& v);
} // namespace corvala
