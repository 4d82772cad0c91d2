/*
 * Decides where recordings go, names their folders and files, and writes meta.json and reads its
 * values back. Song, stem, musician and host names pass through legalName on their way into a
 * path. The caller builds tracks with makeTrack and hands them to writeMeta; the meta readers then
 * treat a parsed file as foreign input and bound its numbers. Settings are read at each call, so a
 * changed one applies from the next call on. TakeNames alone keeps state, so one recording needs
 * one instance for all its takes.
 */
#include "storage/RecordingFiles.h"

#include <cmath>
#include <limits>

#include "peer/PeerNames.h"
#include "peer/PeerNumbers.h"

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace corvala
{
juce::File getRecordingsFolder()
{
    const auto configured = readSetting (settingskeys::recordingsFolder, "").toString();
    if (configured.isNotEmpty() && juce::File::isAbsolutePath (configured))
    {
        const juce::File folder (configured);
        // A configured folder that can neither be found nor made falls through to the default
        // below, as a relative path does.
        if (folder.isDirectory() || folder.createDirectory().wasOk())
            return folder;
    }

    auto folder = getDataFolder().getChildFile ("recordings");
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

namespace recordingfiles
{
juce::String legalName (const juce::String& x)
{
    const auto legal = legalChildName (x);
    // "." and ".." would name the folder itself or its parent instead of a child.
    if (legal.isEmpty() || legal.containsOnly ("."))
        return "unnamed";
    return legal;
}

juce::String makeRecordingName (const juce::String& songName, juce::Time t)
{
    auto pattern = readSetting (settingskeys::recordingNamePattern, "").toString();
    if (pattern.trim().isEmpty())
        pattern = settingsdefaults::recordingNamePattern;

    // The time uses hyphens because Windows forbids colons in file names: 14:07:09 becomes
    // 14-07-09. Cleaning comes after the replacement, so it covers the pattern's own characters as
    // well as the song name.
    const auto name = pattern.replace ("{song}", songName)
                          .replace ("{date}", t.formatted ("%Y-%m-%d"))
                          .replace ("{time}", t.formatted ("%H-%M-%S"));
    return legalName (name);
}

juce::File createRecordingFolder (const juce::File& parent, const juce::String& name)
{
    // Numbered as name2, name_2, ... like JUCE's sibling numbering, on the whole name.
    const auto folder = parent.getNonexistentChildFile (legalName (name), "", false);
    if (folder.getParentDirectory() != parent || !folder.createDirectory().wasOk() || !folder.isDirectory())
        return {};
    return folder;
}

juce::String stemFileName (int number, const juce::String& stemName)
{
    // Number 3 with the name Bass gives "stem_03_Bass.wav"; 100 keeps its three digits.
    return "stem_" + juce::String (number).paddedLeft ('0', 2) + "_" + legalName (stemName) + ".wav";
}

double gainToDb (double gain)
{
    // Negated so that NaN takes the floor too, and log10 never sees zero. A gain of 0.5 gives
    // about -6.02 dB; 0.001 would give -60 and is raised to -40.
    if (!(gain > 0.0))
        return -40.0;
    return juce::jmax (20.0 * std::log10 (gain), -40.0);
}

juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind)
{
    // The returned var takes shared ownership of this object, so nothing deletes it by hand.
    auto* track = new juce::DynamicObject();
    track->setProperty ("file", file);
    track->setProperty ("name", name);
    track->setProperty ("kind", kind);
    return juce::var (track);
}

juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind, double gainDb,
                     bool mute)
{
    auto track = makeTrack (file, name, kind);
    track.getDynamicObject()->setProperty ("gainDb", gainDb);
    track.getDynamicObject()->setProperty ("mute", mute);
    return track;
}

juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind, double gainDb,
                     bool mute, const juce::var& fx)
{
    auto track = makeTrack (file, name, kind, gainDb, mute);
    // Anything but an array is stored as an empty array, so a track written with fx always holds a
    // list.
    track.getDynamicObject()->setProperty ("fx", fx.isArray() ? fx : juce::var (juce::Array<juce::var>()));
    return track;
}

bool writeMeta (const juce::File& folder, const juce::String& song, double sampleRate, juce::int64 lengthSamples,
                const juce::Array<juce::var>& tracks, bool incomplete)
{
    auto* meta = new juce::DynamicObject();
    // Holds the object from the start; the raw pointer is valid as long as this var lives.
    juce::var holder (meta);
    meta->setProperty ("song", song);
    meta->setProperty ("date", juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M"));
    meta->setProperty ("sampleRate", sampleRate);
    meta->setProperty ("lengthSamples", lengthSamples);
    meta->setProperty ("tracks", tracks);
    // The key is left out rather than set to false, because isMetaIncomplete tests only for its
    // presence.
    if (incomplete)
        meta->setProperty (incompleteKey, true);
    return writeJsonFile (folder.getChildFile ("meta.json"), holder);
}

bool isMetaIncomplete (const juce::var& meta)
{
    // Whatever its value: only a recording still being written ever wrote the key.
    const auto* object = meta.getDynamicObject();
    return object != nullptr && object->hasProperty (incompleteKey);
}

double metaSampleRate (const juce::var& meta)
{
    return clampedPeerDouble (meta.getProperty ("sampleRate", 44100.0), 0.0, 1.0e6, 44100.0);
}

juce::int64 metaLengthSamples (const juce::var& meta)
{
    return clampedPeerInteger (meta.getProperty ("lengthSamples", 0), 0, std::numeric_limits<juce::int64>::max(), 0);
}

float trackGainDb (const juce::var& track)
{
    return (float) clampedPeerDouble (track.getProperty ("gainDb", 0.0), -1000.0, 1000.0, 0.0);
}

juce::String hostDisplayName()
{
    const auto name = readSetting (settingskeys::hostName, "").toString().trim();
    return name.isEmpty() ? juce::String ("My Instrument") : name;
}

bool TakeNames::isFree (const juce::String& fileName) const
{
    return !used.contains (fileName, true);
}

juce::String TakeNames::claimNumbered (const juce::String& base)
{
    auto name = base + ".wav";
    // Different ids can give the same legal name: a second "take_Ann" becomes "take_Ann_2.wav", a
    // third "take_Ann_3.wav".
    for (int k = 2; !isFree (name); ++k)
        name = base + "_" + juce::String (k) + ".wav";
    used.add (name);
    return name;
}

juce::String TakeNames::forMusician (const juce::String& musicianId)
{
    return claimNumbered ("take_" + legalName (musicianId));
}

juce::String TakeNames::forHost (const juce::String& hostName)
{
    const auto base = "take_" + legalName (hostName);
    // If a musician already holds "take_Ann.wav", a host called ann gets "take_ann_host.wav", and
    // "take_ann_host_2.wav" if that is used as well.
    if (isFree (base + ".wav"))
        return claimNumbered (base);
    return claimNumbered (base + "_host");
}
} // namespace recordingfiles
} // namespace corvala
