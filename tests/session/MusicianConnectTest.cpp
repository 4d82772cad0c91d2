// Connecting from the musician's side: what the two dialogs' fields turn into, what is remembered,
// cancelling an attempt, and how a connection's end reads against the real server.

#include "MusicianSessionRig.h"
#include "SessionTestSupport.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

using namespace tambrel::test;
namespace keys = corvala::settingskeys;
using Tone = corvala::MusicianSession::Tone;

namespace
{
// The fallback marks a key that was never written, which is not the same as one stored as an empty
// string.
juce::var stored (const char* key)
{
    return corvala::readSetting (key, "<unset>");
}

/** Every test starts from no settings (the test cases of one process share its HOME). */
struct FreshSettings
{
    // Deleting the file in the constructor means that one line at the top of a test is enough. It
    // has to come before the settings a test writes itself and before the rig, or old entries
    // could be read.
    FreshSettings() { corvala::settingsFile().deleteFile(); }
};

// The subtraction is done on unsigned 32-bit values, so it stays right even when the millisecond
// counter wraps around to zero between the two readings.
double elapsedMs (juce::uint32 since)
{
    return (double) (juce::Time::getMillisecondCounter() - since);
}
} // namespace

// Too large a number is cut to 65535, and zero or an empty field becomes 1. Leading zeros do not
// count, so "00080" is port 80.
TEST (MusicianConnect, ThePortFieldIsCutToAValidPort)
{
    FreshSettings fresh;
    const struct
    {
        const char* field;
        int port;
    } cases[] = { { "70000", 65535 }, { "", 1 }, { "0", 1 }, { "47800", 47800 }, { "00080", 80 }, { "65535", 65535 } };
    for (const auto& c : cases)
        EXPECT_EQ (corvala::MusicianSession::portFromField (c.field), c.port) << c.field;
}

TEST (MusicianConnect, TheDirectDialogRemembersItsEntriesAndLeavesTheRoomAlone)
{
    FreshSettings fresh;
    MusicianRig rig;
    corvala::writeSetting (keys::lastRoom, "OLDONE");
    // The name and address are padded with spaces and the port is too high. The checks below show
    // that the corrected values are stored, not the typed ones.
    rig.session->connectDirect ("  Dana ", " 127.0.0.1 ", "70000");

    EXPECT_EQ (stored (keys::musicianName).toString(), "Dana");
    EXPECT_EQ (stored (keys::lastHost).toString(), "127.0.0.1");
    EXPECT_EQ ((int) stored (keys::lastPort), 65535);
    EXPECT_EQ (stored (keys::lastRoom).toString(), "OLDONE");
    // The entries, the first status and the lock on a second attempt are checked without pumping,
    // so they must be in place when connectDirect returns.
    EXPECT_EQ (rig.statuses[0], "Connecting...");
    EXPECT_FALSE (rig.session->canConnect());

    // Nothing listens there: the attempt ends by itself with its reason.
    ASSERT_TRUE (pumpUntil ([&] { return !rig.disconnects.isEmpty(); }, 15000));
    EXPECT_EQ (rig.session->getStatusText(), "Connection failed (host not reachable).");
    EXPECT_EQ (rig.session->getStatusTone(), Tone::warning);
    EXPECT_TRUE (rig.session->canConnect());
}

TEST (MusicianConnect, ABlankNameIsRefusedWithNothingSaved)
{
    FreshSettings fresh;
    MusicianRig rig;
    // A name of nothing but spaces counts as empty, so trimming has to come before the check.
    for (const auto* name : { "", "   " })
    {
        rig.session->connectDirect (name, "10.0.0.1", "5000");
        EXPECT_EQ (rig.session->getStatusText(), "Please enter a name first.");
        EXPECT_EQ (rig.session->getStatusTone(), Tone::warning);
        EXPECT_TRUE (rig.session->canConnect());
        // Connecting by room code applies the same rule, though its code is a valid one.
        rig.session->connectToRoom (name, "ab12cd");
        EXPECT_EQ (rig.session->getStatusText(), "Please enter a name first.");
    }
    // A refused attempt must not store even its valid fields. Every key still reads as never
    // written, so the address and room code were not saved before the name was checked.
    for (const auto* key : { keys::musicianName, keys::lastHost, keys::lastPort, keys::lastRoom })
        EXPECT_EQ (stored (key).toString(), "<unset>") << key;
}

TEST (MusicianConnect, TheRoomCodeGoesToTheRelayInUpperCaseAndIsRemembered)
{
    FreshSettings fresh;
    // A relay that knows no rooms; ":port" in the setting means the built-in address on that port.
    ScriptedPeer relay ("ERR no-such-room", true);
    corvala::writeSetting (keys::relayAddress, " :" + juce::String (relay.port()) + " ");
    // An address from an earlier direct connection, there to show that joining a room does not
    // touch it.
    corvala::writeSetting (keys::lastHost, "10.9.8.7");

    MusicianRig rig;
    rig.session->connectToRoom ("Dana", " ab12cd ");
    EXPECT_EQ (rig.statuses[0], "Connecting via room code...");
    ASSERT_TRUE (pumpUntil ([&] { return !rig.disconnects.isEmpty(); }));

    // One line reaches the relay: the trimmed code in upper case, then the name.
    EXPECT_EQ (relay.linesReceived(), juce::StringArray ("JOIN AB12CD Dana"));
    EXPECT_EQ (rig.session->getStatusText(), "Room \"AB12CD\" not found - check the code with your host.");
    // The code is remembered although the room was not found. The direct dialog's address keeps
    // its old value and its port remains unwritten.
    EXPECT_EQ (stored (keys::lastRoom).toString(), "AB12CD");
    EXPECT_EQ (stored (keys::lastHost).toString(), "10.9.8.7");
    EXPECT_EQ (stored (keys::lastPort).toString(), "<unset>");
}

TEST (MusicianConnect, TheRelaySettingIsReadTheOneWay)
{
    FreshSettings fresh;
    const struct
    {
        const char* setting;
        const char* host;
        // Each part falls back on its own: a port that is missing or 0 becomes 47900, and a
        // missing host becomes the built-in address. Spaces around the setting are ignored.
        int port;
    } cases[] = { { " h:0 ", "h", 47900 },
                  { ":5000", corvala::settingsdefaults::relayAddress, 5000 },
                  { "relay.example.org", "relay.example.org", 47900 } };
    for (const auto& c : cases)
    {
        corvala::writeSetting (keys::relayAddress, c.setting);
        const auto relay = corvala::MusicianSession::relayTarget();
        EXPECT_EQ (relay.host, juce::String (c.host)) << c.setting;
        EXPECT_EQ (relay.port, c.port) << c.setting;
    }
}

// The name is valid here and still not stored, so the code is checked before anything is written.
TEST (MusicianConnect, AnEmptyRoomCodeConnectsNowhere)
{
    FreshSettings fresh;
    MusicianRig rig;
    rig.session->connectToRoom ("Dana", "  ");
    EXPECT_EQ (rig.session->getStatusText(), "Please enter a room code first.");
    EXPECT_TRUE (rig.session->canConnect());
    for (const auto* key : { keys::musicianName, keys::lastHost, keys::lastPort, keys::lastRoom })
        EXPECT_EQ (stored (key).toString(), "<unset>") << key;
}

TEST (MusicianConnect, CancelAndChangeRoleEndAnAttemptAtOnceAndNothingArrivesLater)
{
    FreshSettings fresh;
    // A host that accepts the connection and then never says a word.
    ScriptedPeer silent ({}, false, false);

    for (const bool changeRole : { false, true })
    {
        MusicianRig rig;
        rig.session->connectDirect ("Dana", "127.0.0.1", juce::String (silent.port()));
        ASSERT_TRUE (rig.session->isConnecting());
        EXPECT_FALSE (rig.session->canConnect());
        // Without this wait the attempt might be ended before it had got past opening the
        // connection.
        pumpFor (300); // well into the key exchange

        // The time is printed for the reader and not checked, so a slow machine cannot fail the
        // test.
        const auto start = juce::Time::getMillisecondCounter();
        // The two ways out differ in what they report: a cancel gives one disconnect message,
        // while a shutdown for a change of role gives none.
        if (changeRole)
            rig.session->shutdown();
        else
            rig.session->disconnect();
        std::cout << (changeRole ? "change role" : "cancel") << " returned after " << elapsedMs (start) << " ms\n";

        // No messages are pumped between the call and these checks, so the attempt must be over
        // when the call returns.
        EXPECT_FALSE (rig.session->isConnecting());
        EXPECT_TRUE (rig.session->canConnect());
        if (!changeRole)
        {
            EXPECT_EQ (rig.session->getStatusText(), "Connection cancelled.");
            EXPECT_EQ (rig.disconnects, juce::StringArray ("Connection cancelled."));
        }
        // Gives a late result from the abandoned attempt time to arrive. It would show up as one
        // more entry in the list.
        pumpFor (300);
        EXPECT_EQ (rig.disconnects.size(), changeRole ? 0 : 1);
    }
}

TEST (MusicianConnect, DisconnectFromARealHostReadsDisconnectedAndNeverConnectionLost)
{
    FreshSettings fresh;
    auto host = makeHostSessionWithOneSong ("Night Drive");
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    MusicianRig rig;
    corvala::writeSetting (keys::autoReceiveRecordings, true);
    rig.session->connectDirect ("Dana", "127.0.0.1", juce::String (port));
    // Both sides are waited for, since the musician may know the host's name before the host lists
    // the musician, or the other way round.
    ASSERT_TRUE (pumpUntil ([&] { return rig.hostName.isNotEmpty() && host->getMusicians().size() == 1; }));
    EXPECT_EQ (rig.hostName, "Stage");
    EXPECT_EQ (rig.session->getStatusText(), "Connected to Stage");
    EXPECT_EQ (rig.session->getStatusTone(), Tone::ok);

    rig.session->disconnect();
    EXPECT_EQ (rig.session->getStatusText(), "Disconnected.");
    ASSERT_TRUE (pumpUntil ([&] { return host->getMusicians().isEmpty(); }));
    // The connection's closing is also noticed on the musician's side. This pause would let a
    // "Connection lost." through if the wanted end were taken for a failure.
    pumpFor (300);
    EXPECT_EQ (rig.disconnects, juce::StringArray ("Disconnected."));
    EXPECT_EQ (rig.session->getStatusText(), "Disconnected.");
    EXPECT_EQ (rig.jamText(), "No jam active.");
}

TEST (MusicianConnect, TheHostClosingMidJamEndsTheJamAndSaysSo)
{
    FreshSettings fresh;
    auto host = makeHostSessionWithOneSong ("Night Drive");
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    MusicianRig rig;
    rig.session->connectDirect ("Dana", "127.0.0.1", juce::String (port));
    // The song list has to arrive before the jam is prepared, because the prepare message names
    // the song by the id taken from that list.
    ASSERT_TRUE (pumpUntil ([&] { return rig.session->getDownloads().getSongs().size() == 1; }));
    const auto songId = rig.session->getDownloads().getSongs().getReference (0).id;

    // The host prepares and starts a jam on its server; the musician downloads, loads and plays.
    juce::StringArray states;
    // This handler takes the place of the one on the server, so the musician's progress can be
    // followed from the test.
    host->getServer().onJamState = [&states] (const juce::String&, const juce::String&, const juce::String& state, int,
                                              const juce::String&) { states.add (state); };
    // The messages go out through the server itself, so the test decides when each step happens.
    // Both carry the id "jam1", which ties the start to the jam that was prepared.
    host->getServer().broadcast ((juce::uint16) corvala::MessageType::jamPrepare,
                                 corvala::JamPrepareMessage{ "jam1", songId, "Night Drive", 3.0 }.toVar());
    // The musician reports "ready" after downloading and loading the song, hence the long limit;
    // on failure the states seen so far are printed. Only then is the start sent.
    ASSERT_TRUE (pumpUntil ([&] { return states.contains ("ready"); }, 20000)) << states.joinIntoString (",");
    host->getServer().broadcast ((juce::uint16) corvala::MessageType::jamGo, corvala::JamGoMessage{ "jam1" }.toVar());
    ASSERT_TRUE (pumpUntil ([&] { return rig.phase() == corvala::MusicianJamPhase::Running; }));

    // The server stops with no word about the jam, so the musician's side has to end it because
    // the connection is gone.
    host->getServer().stop();
    ASSERT_TRUE (pumpUntil ([&] { return !rig.disconnects.isEmpty(); }));
    EXPECT_EQ (rig.session->getStatusText(), "Connection lost.");
    EXPECT_EQ (rig.phase(), corvala::MusicianJamPhase::Idle);
    EXPECT_EQ (rig.jamText(), "No jam active.");
    // The phase and the text alone could look right while the engine still played, so its mode is
    // checked as well.
    EXPECT_NE (rig.session->getEngine().getMode(), corvala::PlayCaptureEngine::jam);
}
