#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "audio/EngineTestRig.h"
#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "session/MusicianSession.h"
#include "support/NetTestSupport.h"
#include "support/ScriptedHost.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"
#include "support/VirtualAudioDevice.h"

namespace corvala
{
/** The tests' hand on the session's inner state. */
class MusicianSessionTestAccess
{
public:
    static MusicianJam& jam (MusicianSession& s) { return s.jam; }
    static StemDownloadQueue& downloads (MusicianSession& s) { return s.downloads; }
    static void setPhase (MusicianSession& s, MusicianJamPhase phase) { s.jam.phase = phase; }
};
} // namespace corvala

namespace tambrel::test
{
/** One stem of a song the scripted host offers: a sox-made file and the id it is listed under. */
struct OfferedStem
{
    juce::String id;
    juce::File file;
};

/** A song list entry (the library's song-list form) for the given stems. */
inline juce::var songEntry (const juce::String& id, const juce::String& name, double rate,
                            const std::vector<OfferedStem>& stems)
{
    juce::Array<juce::var> list;
    for (const auto& s : stems)
        list.add (object ({ { "id", s.id },
                            { "name", s.file.getFileNameWithoutExtension() },
                            { "fileName", s.file.getFileName() },
                            { "fileSize", s.file.getSize() } }));
    return object ({ { "id", id }, { "name", name }, { "sampleRate", rate }, { "stems", list } });
}

/** Options for a musician session on folders under root, with the given clock and its engine on one
    virtual device (and a virtual stream device). */
inline corvala::MusicianSession::Options virtualDeviceOptions (const juce::File& root, corvala::Clock clock,
                                                               const VirtualDeviceSettings& device)
{
    corvala::MusicianSession::Options options;
    options.downloadsFolder = root.getChildFile ("downloads");
    options.mySongsFolder = root.getChildFile ("mysongs");
    options.recordingsFolder = [root] { return root.getChildFile ("recordings"); };
    options.clock = std::move (clock);
    options.engine.deviceTypes = [device] (juce::OwnedArray<juce::AudioIODeviceType>& types)
    { types.add (new VirtualAudioDeviceType ({ device })); };
    options.engine.streamDeviceType = []
    {
        VirtualDeviceSettings stream;
        stream.name = "Stream Device";
        return std::make_unique<VirtualAudioDeviceType> (std::vector<VirtualDeviceSettings>{ stream });
    };
    return options;
}

/**
    A musician session on its own folders, a virtual audio device the test drives block by block, a
    clock the test moves, and optionally decodes held back until the test releases them. Records the
    session's reports.
*/
struct MusicianRig : corvala::MusicianSession::Listener
{
    struct Setup
    {
        VirtualDeviceSettings device = fixedDevice (48000.0, 480);
        bool holdDecodes = false;
        juce::File root; ///< an earlier rig's folders (a restart); empty: fresh ones
    };

    struct HeldDecode
    {
        std::vector<corvala::songloader::StemRequest> requests;
        double rate = 0.0;
        corvala::songloader::Callback done;
    };

    MusicianRig() : MusicianRig (Setup{}) {}

    explicit MusicianRig (Setup setup) : holdDecodes (setup.holdDecodes)
    {
        root = setup.root != juce::File() ? setup.root : makeTempFolder ("musician");
        auto options = virtualDeviceOptions (
            root, [this] { return now.load(); }, setup.device);
        options.decode = [this] (std::vector<corvala::songloader::StemRequest> requests, double rate,
                                 corvala::songloader::Callback done)
        {
            ++decodesStarted;
            if (holdDecodes)
                held.push_back ({ std::move (requests), rate, std::move (done) });
            else
                corvala::songloader::decodeAsync (std::move (requests), rate, std::move (done));
        };

        session = std::make_unique<corvala::MusicianSession> (options);
        session->setListener (this);
        session->getEngine().openAudioDevice();
        this->device = getVirtualDevice (session->getEngine().deviceManager);
        if (this->device != nullptr)
            this->device->setLatencies (setup.device.inputLatency, setup.device.outputLatency);
    }

    ~MusicianRig() override
    {
        if (session != nullptr)
            session->setListener (nullptr);
    }

    /** Lets every held decode run now. */
    void releaseDecodes()
    {
        auto pending = std::move (held);
        held.clear();
        for (auto& d : pending)
            corvala::songloader::decodeAsync (std::move (d.requests), d.rate, std::move (d.done));
    }

    /** Connects to the scripted host and waits for the sign-in. */
    bool connectTo (ScriptedHost& host)
    {
        session->connectDirect ("Dana", "127.0.0.1", juce::String (host.port()));
        return host.acceptMusician() &&
               pumpUntil ([this] { return session->isConnected() && !session->isConnecting(); });
    }

    /** Sends one song list and waits until the session has merged it. */
    bool offerSongs (ScriptedHost& host, const juce::var& songList)
    {
        const auto before = hostSongChanges;
        return host.send (corvala::MessageType::songList, songList) &&
               pumpUntil ([this, before] { return hostSongChanges > before; });
    }

    /** Puts a stem's file in place as a finished download would. */
    void placeStem (const juce::String& songId, const OfferedStem& stem)
    {
        const auto target = session->getDownloads().stemFile (songId, stem.id);
        ASSERT_NE (target, juce::File());
        ASSERT_TRUE (target.getParentDirectory().createDirectory());
        ASSERT_TRUE (stem.file.copyFileTo (target));
    }

    corvala::MusicianJamPhase phase() const { return session->getJamPhase(); }
    juce::String jamText() const { return session->getJam().getText(); }
    juce::String transferText() const { return session->getTransferText(); }

    // Listener
    void statusChanged() override { statuses.add (session->getStatusText()); }
    void disconnected (const juce::String& reason) override { disconnects.add (reason); }
    void connected (const juce::String& name) override { hostName = name; }
    void hostSongsChanged() override { ++hostSongChanges; }
    void transferChanged() override
    {
        if (transfers.isEmpty() || transfers[transfers.size() - 1] != session->getTransferText())
            transfers.add (session->getTransferText());
    }
    void jamChanged() override
    {
        if (jamTexts.isEmpty() || jamTexts[jamTexts.size() - 1] != session->getJam().getText())
            jamTexts.add (session->getJam().getText());
    }
    void selectHostSong (const juce::String& songId) override { selected.add (songId); }
    void playerChanged() override { players.add (session->getPlayerText()); }
    void chatReceived (const juce::String&, const juce::String& text) override { chats.add (text); }

    /** Sends a chat line after whatever the host sent before and waits for it: everything sent earlier
        has then been handled. */
    bool sync (ScriptedHost& host)
    {
        const auto marker = "sync " + juce::String (++syncs);
        return host.send (corvala::MessageType::chat, object ({ { "name", "Host" }, { "text", marker } })) &&
               pumpUntil ([this, marker] { return chats.contains (marker); });
    }

    std::atomic<juce::uint32> now{ 1000 };
    juce::File root;
    std::unique_ptr<corvala::MusicianSession> session;
    VirtualAudioDevice* device = nullptr;
    bool holdDecodes = false;
    std::vector<HeldDecode> held;
    int decodesStarted = 0;

    juce::String hostName;
    juce::StringArray statuses, disconnects, transfers, jamTexts, selected, players, chats;
    int syncs = 0;
    int hostSongChanges = 0;
};

/** The host's side of one stem: stemBegin with the given size, the bytes in chunks, stemEnd. */
inline bool serveStem (ScriptedHost& host, const juce::String& songId, const juce::String& stemId,
                       const juce::MemoryBlock& bytes, bool ok = true, const juce::String& error = {},
                       int chunkSize = corvala::transferChunkSize)
{
    return host.send (
               corvala::MessageType::stemBegin,
               corvala::StemBeginMessage{ songId, stemId, stemId + ".wav", (juce::int64) bytes.getSize() }.toVar()) &&
           host.sendChunks (corvala::MessageType::stemData, bytes, chunkSize) &&
           host.send (corvala::MessageType::stemEnd, corvala::StemEndMessage{ songId, stemId, ok, error }.toVar());
}

/** Reads until a message of that type arrives, running the message loop meanwhile: the musician's
    session answers the host from there. */
inline bool readPumping (ScriptedHost& host, corvala::MessageType type, corvala::Message& message)
{
    auto result = std::async (std::launch::async, [&host, type, &message] { return host.readUntil (type, message); });
    pumpUntil ([&result] { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; },
               ScriptedHost::readLimitMs + 5000);
    return result.get();
}

/** Reads the musician's next stem request. */
inline corvala::RequestStemMessage readStemRequest (ScriptedHost& host)
{
    corvala::Message message;
    if (!readPumping (host, corvala::MessageType::requestStem, message))
        return {};
    return corvala::RequestStemMessage::fromVar (payloadJson (message));
}

/** Reads the musician's next jam state report. */
inline corvala::JamStateMessage readJamState (ScriptedHost& host)
{
    corvala::Message message;
    if (!readPumping (host, corvala::MessageType::jamState, message))
        return { "<none>", "<none>", -1, {} };
    return corvala::JamStateMessage::fromVar (payloadJson (message));
}

/** Adds an own song and waits for its import; its id, or empty when it failed. */
inline juce::String addOwnSong (corvala::MusicianOwnSongs& own, const juce::String& name,
                                const juce::Array<juce::File>& files)
{
    auto id = std::make_shared<std::optional<juce::String>>();
    own.addSong (name, files, [id] (const juce::String& songId) { *id = songId; });
    pumpUntil ([id] { return id->has_value(); }, 60000);
    return id->value_or (juce::String());
}

/** Drops paths on the own songs and waits for their imports; how many songs were added (-1: no end). */
inline int importDropped (corvala::MusicianOwnSongs& own, const juce::StringArray& paths)
{
    auto added = std::make_shared<int> (-1);
    own.importDropped (paths, [added] (int count) { *added = count; });
    pumpUntil ([added] { return *added >= 0; }, 60000);
    return *added;
}

inline juce::MemoryBlock fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace tambrel::test
