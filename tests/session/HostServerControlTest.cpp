// Hosting on a port of the host's own and in a relay room, without a window.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HostJamFixture.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace
{
using namespace tambrel::test;
using corvala::HostServerControl;
using Tone = HostServerControl::Tone;

/** A loopback port whose accept queue is full: a connect to it neither succeeds nor fails for a while. */
class BlackHole
{
public:
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads
    // back. If bind, listen or getsockname fails, boundPort stays 0, so a test has to check port()
    // before using it.
    BlackHole()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || ::listen (listener, 0) != 0 ||
            ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;
        boundPort = ntohs (address.sin_port);

        // Nothing accepts these connections, so they take up the queue of a listener opened with a
        // backlog of 0. Their results are ignored, as a filler may connect or time out; each waits
        // up to 300 ms, so construction can take nearly a second.
        for (int i = 0; i < 3; ++i)
        {
            auto filler = std::make_unique<juce::StreamingSocket>();
            filler->connect ("127.0.0.1", boundPort, 300);
            fillers.push_back (std::move (filler));
        }
    }

    ~BlackHole()
    {
        fillers.clear();
        ::close (listener);
    }

    int port() const { return boundPort; }

private:
    int listener = -1;
    int boundPort = 0;
    std::vector<std::unique_ptr<juce::StreamingSocket>> fillers;
};

TEST (HostServerControl, ThePortFieldIsLimitedToUsablePorts)
{
    // Blanks are trimmed and the number is limited to 1..65535: "99999" gives 65535, while an
    // empty field and "0" both give 1.
    const std::pair<const char*, int> cases[] = {
        { "", 1 },          { "0", 1 },         { "1", 1 },         { "47800", 47800 },
        { "65535", 65535 }, { "99999", 65535 }, { " 5000 ", 5000 },
    };
    for (const auto& [field, port] : cases)
        EXPECT_EQ (HostServerControl::portFromField (field), port) << "\"" << field << "\"";

    // The defaults, expected while no port or name is stored.
    EXPECT_EQ (HostServerControl::savedPort(), 47800);
    EXPECT_EQ (HostServerControl::savedHostName(), "");
}

TEST (HostServerControl, CopyCodeSaysCopiedForAWhileAfterEachCopy)
{
    corvala::JamServer server;
    corvala::RelayLink relay{ server };
    // 0xfffff000 lies 4096 ms below the wrap. Past it, now is smaller than the time of the copy,
    // so the elapsed time has to come from an unsigned difference.
    juce::uint32 now = 0xfffff000; // the counter wraps while "Copied" shows
    HostServerControl control (server, relay, [&now] { return now; });

    EXPECT_EQ (control.copyCodeText(), "Copy code");
    control.codeCopied();
    EXPECT_EQ (control.copyCodeText(), "Copied");
    now += HostServerControl::copiedShowMs - 1;
    EXPECT_EQ (control.copyCodeText(), "Copied");
    control.codeCopied(); // copied again: shown afresh
    // This is 2 * copiedShowMs - 2 after the first copy, so "Copied" is still there because of the
    // second one.
    now += HostServerControl::copiedShowMs - 1;
    EXPECT_EQ (control.copyCodeText(), "Copied");
    // Exactly copiedShowMs after the latest copy the label is back; one millisecond earlier it
    // still said "Copied".
    now += 1;
    EXPECT_EQ (control.copyCodeText(), "Copy code");
}

class HostHosting : public HostJamFixture
{
protected:
    void SetUp() override
    {
        HostJamFixture::SetUp();
        host->getServer().stop(); // the fixture's server; these tests start their own
    }

    HostServerControl& hosting() { return host->getHosting(); }

    // The tones are cast to int so that a mismatch prints as numbers. A failure points at these
    // lines, not at the calling test's.
    void expectStatus (const juce::String& text, Tone tone)
    {
        EXPECT_EQ (hosting().getStatus().text, text);
        EXPECT_EQ ((int) hosting().getStatus().tone, (int) tone);
    }
};

TEST_F (HostHosting, AnEmptyNameStartsNothingAndStoresNothing)
{
    EXPECT_FALSE (hosting().startDirect ("   ", "0"));
    expectStatus ("Please enter a name first.", Tone::warning);
    EXPECT_FALSE (hosting().openRelayRoom (""));
    // A name of characters drawn as nothing is no name either.
    EXPECT_FALSE (hosting().startDirect (juce::String::charToString ((juce::juce_wchar) 0x200b) + " " +
                                             juce::String::charToString ((juce::juce_wchar) 0xfeff),
                                         "0"));
    // U+200B and U+FEFF are zero-width characters; even with a blank between them they count as an
    // empty name, so the warning is the same.
    expectStatus ("Please enter a name first.", Tone::warning);
    EXPECT_FALSE (host->getServer().isRunning());
    EXPECT_FALSE (hosting().isRelayMode());
    // "unset" is the fallback passed to readSetting, so getting it back shows that no name was
    // stored.
    EXPECT_EQ (corvala::readSetting (corvala::settingskeys::hostName, "unset").toString(), "unset");
}

TEST_F (HostHosting, APortInUseGivesTheServersTextAndKeepsTheSavedPort)
{
    // A known earlier port, so that a failed start which stored the busy one would show.
    corvala::writeSetting (corvala::settingskeys::hostPort, 47811);
    juce::StreamingSocket taken;
    ASSERT_TRUE (taken.createListener (0));
    const auto busyPort = taken.getBoundPort();

    EXPECT_FALSE (hosting().startDirect (" Stage ", juce::String (busyPort)));
    expectStatus ("Could not open port " + juce::String (busyPort) + " (already in use or blocked by the firewall?).",
                  Tone::error);
    EXPECT_FALSE (hosting().isRunning());
    EXPECT_FALSE (hosting().showsDisconnect());
    // The two settings are treated differently: the name is stored, trimmed, even when the start
    // fails, but the port is not.
    EXPECT_EQ ((int) corvala::readSetting (corvala::settingskeys::hostPort, 0), 47811);
    EXPECT_EQ (corvala::readSetting (corvala::settingskeys::hostName, {}).toString(), "Stage");

    // A free port: running, remembered, and the port test makes sense.
    taken.close();
    ASSERT_TRUE (hosting().startDirect ("Stage", juce::String (busyPort)));
    expectStatus ("Running on port " + juce::String (busyPort), Tone::ok);
    EXPECT_EQ ((int) corvala::readSetting (corvala::settingskeys::hostPort, 0), busyPort);
    EXPECT_EQ (host->getServer().hostName(), "Stage");
    EXPECT_TRUE (hosting().showsDisconnect());
    EXPECT_FALSE (hosting().showsCopyCode());
    EXPECT_TRUE (hosting().allowsPortTest());

    // Running: a second start does nothing.
    EXPECT_FALSE (hosting().startDirect ("Other", "1"));
    EXPECT_EQ (host->getServer().listeningPort(), busyPort);

    host->stopServer (true);
    expectStatus (HostServerControl::offStatus, Tone::muted);
    EXPECT_FALSE (hosting().isRunning());
}

TEST_F (HostHosting, TheHostsOwnNameIsRefusedAtSignIn)
{
    host->getServer().setHostName ("Stage");
    juce::String error;
    ASSERT_TRUE (host->getServer().start (0, error)) << error;

    MusicianProbe twin;
    // A successful connect says nothing about the sign-in: the refusal comes afterwards, as a
    // disconnect with its reason. "stage" against "Stage" shows that case is ignored.
    ASSERT_TRUE (twin.connect (host->getServer().listeningPort(), "stage"));
    EXPECT_FALSE (twin.waitSignedIn());
    ASSERT_EQ (twin.disconnects.size(), 1);
    EXPECT_TRUE (twin.disconnects[0].contains ("host's own name")) << twin.disconnects[0];
    EXPECT_TRUE (host->getServer().connectedNames().isEmpty());
}

TEST_F (HostHosting, ARelayRoomOpensAndLosingTheRelayStopsEverything)
{
    RelayProcess relay;
    ASSERT_GT (relay.port(), 0);
    // The blanks around the address must not matter: the room opens all the same.
    corvala::writeSetting (corvala::settingskeys::relayAddress, " 127.0.0.1:" + juce::String (relay.port()) + " ");

    // Returns true before the relay has answered. isRunning is already true while connecting, and
    // the room code follows while the test pumps.
    ASSERT_TRUE (hosting().openRelayRoom ("Stage"));
    EXPECT_TRUE (hosting().isRelayMode());
    EXPECT_TRUE (hosting().isRunning());
    EXPECT_FALSE (hosting().allowsPortTest());
    EXPECT_TRUE (hosting().showsDisconnect());
    EXPECT_FALSE (hosting().showsCopyCode()); // not before the relay answered
    expectStatus ("Opening a room on the relay server...", Tone::muted);

    ASSERT_TRUE (pumpUntil ([&] { return hosting().getStatus().text.startsWith ("Room code: "); }));
    EXPECT_TRUE (hosting().showsCopyCode());
    const auto code = host->getRelayLink().roomCode();
    expectStatus ("Room code: " + code + "   -   give it to your musicians", Tone::ok);
    EXPECT_TRUE (reports.logged ("Room opened on the relay - code: " + code));

    // A musician joins through the room and a jam gets prepared.
    MusicianProbe anna;
    ASSERT_TRUE (anna.connection.connectViaRelay ("127.0.0.1", relay.port(), code, "Anna"));
    ASSERT_TRUE (anna.waitSignedIn());
    // The musician's own sign-in does not mean that the host's list has the name yet, so the test
    // waits for that before preparing a jam.
    ASSERT_TRUE (pumpUntil ([&] { return host->getMusicians().contains ("Anna"); }));
    ASSERT_TRUE (prepare());

    // Losing the relay ends the jam and leaves relay mode, with the error kept as the status
    // instead of the off text.
    relay.kill();
    ASSERT_TRUE (pumpUntil ([&] { return !hosting().isRunning(); }));
    expectStatus ("Connection to the relay server was lost.", Tone::error);
    EXPECT_TRUE (reports.logged ("Relay: Connection to the relay server was lost."));
    // The musician's path through the relay may have gone first ("All musicians disconnected").
    EXPECT_TRUE (reports.loggedStart ("Jam ended: "));
    EXPECT_FALSE (hosting().isRelayMode());
    EXPECT_FALSE (hosting().showsDisconnect() || hosting().showsCopyCode());
    EXPECT_EQ (jam().getPhase(), corvala::HostJamControl::Phase::idle);
}

TEST_F (HostHosting, DisconnectWhileTheRelayConnectIsPendingReturnsAndReportsNothing)
{
    BlackHole hole;
    ASSERT_GT (hole.port(), 0);
    corvala::writeSetting (corvala::settingskeys::relayAddress, "127.0.0.1:" + juce::String (hole.port()));

    // Succeeds though nothing answers, as the connect runs on the link's own thread and not inside
    // this call.
    ASSERT_TRUE (hosting().openRelayRoom ("Stage"));
    pumpFor (300); // the relay link is inside its connect now
    EXPECT_FALSE (host->getRelayLink().isConnected());

    // Would abort the process if the link's thread could not be stopped in time.
    host->stopServer (true);
    EXPECT_FALSE (hosting().isRunning());
    expectStatus (HostServerControl::offStatus, Tone::muted);
    // Gives a late report from the stopped link time to arrive; it must neither be logged nor
    // replace the off status.
    pumpFor (300);
    EXPECT_FALSE (reports.loggedStart ("Relay: "));
    expectStatus (HostServerControl::offStatus, Tone::muted);
}
} // namespace
