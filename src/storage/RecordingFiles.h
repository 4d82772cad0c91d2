#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** The folder that holds all recordings: the setting "recordingsFolder" when it names (or can be made)
    a directory, else the data folder's "recordings". Any thread. */
juce::File getRecordingsFolder();

namespace recordingfiles
{
/** x trimmed and made a legal file name without leading "~" (legalChildName); "unnamed" when that is
    empty or only dots, so the result always names a child of its folder. */
juce::String legalName (const juce::String& x);

/** The name of a new recording folder for songName at time t, from the setting "recordingNamePattern". */
juce::String makeRecordingName (const juce::String& songName, juce::Time t);

/** Creates a new folder named name inside parent, numbered when the name is taken; an invalid
    File when it cannot be created. */
juce::File createRecordingFolder (const juce::File& parent, const juce::String& name);

/** "stem_" + the number with at least two digits + "_" + legalName (name) + ".wav". */
juce::String stemFileName (int number, const juce::String& stemName);

/** A gain as meta.json stores it: 20 log10 (g), floored at -40 dB (and -40 for g <= 0). */
double gainToDb (double gain);

/** A track object of meta.json in its key order; gainDb, mute and fx are left out when not given. */
juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind);
juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind, double gainDb,
                     bool mute);
juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind, double gainDb,
                     bool mute, const juce::var& fx);

/** The key a meta.json carries while its recording is still being written; the final one has none.
    Readers that do not know it still read the tracks written so far. */
constexpr const char* incompleteKey = "incomplete";

/** Writes folder/"meta.json": song, date (now), sampleRate, lengthSamples and tracks, and when
    incomplete the mark of a recording still being written. False when it did not reach the disk
    whole (then no meta.json is left behind). */
bool writeMeta (const juce::File& folder, const juce::String& song, double sampleRate, juce::int64 lengthSamples,
                const juce::Array<juce::var>& tracks, bool incomplete = false);

/** True when a parsed meta.json is marked as written before its recording was whole. */
bool isMetaIncomplete (const juce::var& meta);

/*  A parsed meta.json's numbers, bounded: a received recording's meta.json came from a peer. */

/** "sampleRate": a finite rate in [0, 1 MHz], 44100 when missing or not a number. */
double metaSampleRate (const juce::var& meta);

/** "lengthSamples": clamped to [0, int64 max], 0 when missing or not a number. */
juce::int64 metaLengthSamples (const juce::var& meta);

/** A track's "gainDb", clamped to what a float holds safely; 0 when missing or not a number. */
float trackGainDb (const juce::var& track);

/** The host name as it names the host's take: the setting "hostName" trimmed, or "My Instrument". */
juce::String hostDisplayName();

/** Hands out the take files' names of one recording, each distinct from all before it (compared
    without regard to case, so the folder works on any file system). */
class TakeNames
{
public:
    /** "take_" + legalName (musicianId) + ".wav", numbered when taken. */
    juce::String forMusician (const juce::String& musicianId);

    /** "take_" + legalName (hostName) + ".wav", or with "_host" before ".wav" when taken, numbered when
        that is taken too. */
    juce::String forHost (const juce::String& hostName);

private:
    bool isFree (const juce::String& fileName) const;
    juce::String claimNumbered (const juce::String& base);

    juce::StringArray used;
};
} // namespace recordingfiles
} // namespace corvala
