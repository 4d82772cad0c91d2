// What we write is read back by the strict reader as the same value: every JSON message we send, and
// the song.json and meta.json files a peer reads, with texts that need every kind of escape.

#include <gtest/gtest.h>

#include "dsp/FxSettings.h"
#include "net/wire/Messages.h"
#include "peer/PeerJson.h"
#include "storage/DownloadedSongStore.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "storage/SongLibrary.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
/** Quotes, a backslash, a slash, every control character (the bell among them, which JUCE's writer
    escapes as "\a"), DEL, non-ASCII, a character outside the BMP and a line separator. */
juce::String awkwardText()
{
    juce::String text (
        juce::CharPointer_UTF8 ("Zo\xc3\xab \"q\" \\ / \xf0\x9f\x8e\xb8 \xe2\x80\xa8 \xef\xbf\xbd \x7f"));
    for (juce::juce_wchar c = 1; c < 32; ++c)
        text += juce::String::charToString (c);
    return text;
}

/** The value written as we send it and read back: the text of both must match, key order, types
    written and all. */
void expectReadBack (const juce::var& value, bool oneLine)
{
    const auto text = toPeerJsonText (value, oneLine);
    juce::String why;
    const auto read = parsePeerJson (text.toRawUTF8(), text.getNumBytesAsUTF8(), why);
    ASSERT_TRUE (why.isEmpty()) << why << "\n" << text;
    EXPECT_EQ (toPeerJsonText (read, oneLine), text);
}

juce::var fxChain()
{
    return juce::JSON::parse (R"([{"type": "lowcut", "freq": 80.5}, {"type": "reverb", "mix": 0.3333333333333333}])");
}
} // namespace

TEST (PeerJsonRoundTrip, EveryMessageWeSendReadsBackTheSame)
{
    const auto t = awkwardText();
    const juce::int64 big = 9007199254740993LL;
    JamStatusMessage status{ "running", t, {} };
    status.participants.add ({ t, true, 1.2345678901234567 });
    status.participants.add ({ "Ben", false, 0.0 });

    struct Case
    {
        const char* label;
        juce::var payload;
    };
    const Case cases[] = {
        { "hello", HelloMessage{ t, protocolVersion }.toVar() },
        { "helloReply accepted", HelloReplyMessage{ true, t, {} }.toVar() },
        { "helloReply refused", HelloReplyMessage{ false, {}, t }.toVar() },
        { "requestStem", RequestStemMessage{ t, t }.toVar() },
        { "stemBegin", StemBeginMessage{ t, t, t, big }.toVar() },
        { "stemEnd", StemEndMessage{ t, t, false, t }.toVar() },
        { "jamPrepare", JamPrepareMessage{ t, t, t, 2.5e-7 }.toVar() },
        { "jamState", JamStateMessage{ t, "error", 100, t }.toVar() },
        { "jamStatus", status.toVar() },
        { "jamStatus without participants", JamStatusMessage{ "idle", {}, {} }.toVar() },
        { "jamCountdown", JamCountdownMessage{ 3 }.toVar() },
        { "jamGo", JamGoMessage{ t }.toVar() },
        { "jamEnded", JamEndedMessage{ t }.toVar() },
        { "chat from a musician", ChatMessage::fromMusician (t) },
        { "chat from the host", ChatMessage::fromHost (t, t) },
        { "autoReceive", AutoReceiveMessage{ true }.toVar() },
        { "recordingOffer", RecordingOfferMessage{ t, t, t, 7, big }.toVar() },
        { "recordingAnswer", RecordingAnswerMessage{ t, true }.toVar() },
        { "songOffer", SongOfferMessage{ t, t, 2, std::numeric_limits<juce::int64>::max() }.toVar() },
        { "songOfferAnswer", SongOfferAnswerMessage{ t, false }.toVar() },
        { "file begin", FileBeginMessage{ TransferKind::recording, t, t, big, 1, 2 }.toVar() },
        { "file end", FileEndMessage{ TransferKind::upload, t, t, true }.toVar() },
        { "transfer done", TransferDoneMessage{ TransferKind::upload, t, false, t }.toVar() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        expectReadBack (c.payload, true);
    }
}

TEST (PeerJsonRoundTrip, TheSongListAndEveryFileAPeerReadsReadBackTheSame)
{
    const auto folder = makeTempFolder ("roundtrip");
    const auto t = awkwardText();

    // The song list and song.json, as a host's library writes them.
    SongLibrary library (folder.getChildFile ("library"));
    const auto wav = makeSoxFile (folder, { "stem.wav", 48000.0, 2, 4800 });
    juce::String error;
    const auto songId = library.addSong (t, { wav }, error);
    ASSERT_TRUE (songId.isNotEmpty()) << error;
    ASSERT_TRUE (library.renameStem (songId, library.findSong (songId)->stems[0].id, t));
    {
        SCOPED_TRACE ("song list");
        expectReadBack (library.toVar(), true);
    }
    {
        SCOPED_TRACE ("the library's song.json");
        const auto songJson = library.findSong (songId)->folder.getChildFile ("song.json");
        const auto read = readPeerJsonObject (songJson);
        EXPECT_EQ (toPeerJsonText (read, false),
                   toPeerJsonText (SongLibrary::songToJson (*library.findSong (songId)), false));
    }

    // song.json as a musician stores a song of the list, read again at the next start.
    {
        SCOPED_TRACE ("a downloaded song's song.json");
        const auto downloads = folder.getChildFile ("downloads");
        {
            DownloadedSongStore store (downloads);
            store.mergeCatalog (library.toVar());
            // A song's folder appears with its first stem; song.json is written into it.
            ASSERT_TRUE (store.findSong (songId)->folder.createDirectory());
            store.saveSong (songId);
        }
        DownloadedSongStore again (downloads);
        again.rescan();
        ASSERT_EQ (again.getSongs().size(), 1);
        const auto& song = again.getSongs().getReference (0);
        EXPECT_EQ (song.id, songId);
        EXPECT_EQ (song.name, t);
        EXPECT_EQ (song.sampleRate, 48000.0);
        EXPECT_EQ (song.lengthSamples, 4800);
        ASSERT_EQ (song.stems.size(), 1);
        EXPECT_EQ (song.stems.getReference (0).name, t);
    }

    // meta.json as a recording writes it; the musician receives it byte for byte.
    {
        SCOPED_TRACE ("meta.json");
        const auto recording = folder.getChildFile ("recording");
        ASSERT_TRUE (recording.createDirectory());
        juce::Array<juce::var> tracks;
        tracks.add (recordingfiles::makeTrack ("mix.wav", t, "mix"));
        tracks.add (recordingfiles::makeTrack ("stem_01.wav", t, "stem", -40.0, true));
        tracks.add (recordingfiles::makeTrack ("take.wav", t, "take", -3.0102999566398121, false, fxChain()));
        ASSERT_TRUE (recordingfiles::writeMeta (recording, t, 44100.0, 123456789012LL, tracks));

        const auto file = recording.getChildFile ("meta.json");
        const auto read = readPeerJsonObject (file);
        ASSERT_NE (read.getDynamicObject(), nullptr);
        EXPECT_EQ (read["song"].toString(), t);
        EXPECT_EQ (toPeerJsonText (read, false), file.loadFileAsString());
        expectReadBack (read, false);
    }
}
