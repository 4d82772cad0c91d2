#pragma once

#include <sodium.h>

#include "MusicianSessionRig.h"
#include "net/wire/MessageLimits.h"

namespace tambrel::test
{
/** A musician rig that also records the reports about recordings and answers nothing by itself. */
struct MusicianSongsRig : MusicianRig
{
    void recordingOfferToAnswer (const corvala::RecordingOffer& offer) override { asked.push_back (offer); }
    void recordingStatus (const juce::String& text, bool isError) override
    {
        recordingStatuses.add ((isError ? "error: " : "") + text);
    }
    void recordingFinished (bool ok, const juce::String& status, const juce::String& chatLine) override
    {
        finished.add ((ok ? "ok: " : "failed: ") + status + " | " + chatLine);
    }

    corvala::MusicianOwnSongs& ownSongs() { return session->getOwnSongs(); }
    const corvala::SongLibrary& library() { return session->getLocalSongs(); }

    std::vector<corvala::RecordingOffer> asked;
    juce::StringArray recordingStatuses, finished;
};

inline juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
        return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256 (digest, static_cast<const unsigned char*> (bytes.getData()), bytes.getSize());
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}

/** What soxi says of the file's sample count; empty when sox cannot read it as audio. */
inline juce::String soxiSamples (const juce::File& file)
{
    juce::String output;
    return runCommand ("soxi -s " + file.getFullPathName().quoted ('\''), &output) == 0 ? output.trim()
                                                                                        : juce::String();
}

/** Reads the musician's messages up to one of type last, running the message loop meanwhile: each by
    its type's name, chat lines as "chat " and the text, and a run of data messages as one "data". */
inline juce::StringArray readNamesUntil (ScriptedHost& host, corvala::MessageType last)
{
    juce::StringArray names;
    auto done =
        std::async (std::launch::async,
                    [&]
                    {
                        corvala::Message message;
                        while (host.read (message))
                        {
                            auto name = corvala::messageTypeName (message.type);
                            if (corvala::isType (message.type, corvala::MessageType::chat))
                                name = "chat " + payloadJson (message)["text"].toString();
                            if (names.isEmpty() || name != "uploadFileData" || names[names.size() - 1] != "data")
                                names.add (name == "uploadFileData" ? juce::String ("data") : name);
                            if (corvala::isType (message.type, last))
                                return true;
                        }
                        return false;
                    });
    pumpUntil ([&done] { return done.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 120000);
    if (!done.get())
        names.add ("<stream ended>");
    return names;
}
} // namespace tambrel::test
