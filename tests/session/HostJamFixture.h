#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "audio/EngineTestRig.h"
#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "SessionTestSupport.h"
#include "support/NetTestSupport.h"

namespace tambrel::test
{
/** What the host session reports that the jam tests look at. */
struct JamReports : corvala::HostSession::Listener
{
    juce::StringArray log;
    int prepared = 0, ended = 0;

    void sessionLog (const juce::String& text) override { log.add (text); }
    void jamPrepared() override { ++prepared; }
    void jamEnded() override { ++ended; }

    bool logged (const juce::String& line) const { return log.contains (line); }
    bool loggedStart (const juce::String& start) const
    {
        for (const auto& line : log)
            if (line.startsWith (start))
                return true;
        return false;
    }
};

/** A host session with one song, its engine on a virtual device that nobody drives, its clock the
    test's; musicians are real HostConnections over loopback. */
class HostJamFixture : public ::testing::Test
{
protected:
    using Phase = corvala::HostJamControl::Phase;

    void SetUp() override { startHost (1000); }

    void startHost (juce::uint32 clockStart)
    {
        now = clockStart;
        host = makeHostSessionWithOneSong ("Blue Train",
                                           [this] (corvala::HostSession::Options& options)
                                           {
                                               options.clock = [this] { return now.load(); };
                                               options.engine.clock = options.clock;
                                               const auto device = fixedDevice (48000.0, 480);
                                               options.engine.deviceTypes =
                                                   [device] (juce::OwnedArray<juce::AudioIODeviceType>& types)
                                               { types.add (new VirtualAudioDeviceType ({ device })); };
                                           });
        host->setListener (&reports);
        port = startHostServer (*host);
        ASSERT_NE (port, 0);
    }

    corvala::HostJamControl& jam() { return host->getJam(); }

    /** A musician signed in and seen by the session. */
    MusicianProbe& join (const juce::String& name)
    {
        musicians.push_back (std::make_unique<MusicianProbe>());
        auto& musician = *musicians.back();
        EXPECT_TRUE (musician.connect (port, name));
        EXPECT_TRUE (musician.waitSignedIn());
        EXPECT_TRUE (pumpUntil ([&] { return host->getMusicians().contains (name); }));
        return musician;
    }

    /** Ends a musician's connection and waits until the session has seen it go. */
    void leave (MusicianProbe& musician, const juce::String& name)
    {
        musician.connection.disconnect();
        EXPECT_TRUE (pumpUntil ([&] { return !host->getMusicians().contains (name); }));
    }

    /** "Prepare Jam" on the song, waiting for the decode; true once prepared. */
    bool prepare()
    {
        if (!host->prepareJam (0))
            return false;
        pumpUntil ([&] { return jam().getPhase() != Phase::loading; });
        return jam().getPhase() == Phase::prepared;
    }

    /** A jamState report of musician; jamId empty means the current jam's. */
    void report (MusicianProbe& musician, const juce::String& state, const juce::String& error = {},
                 const juce::String& jamId = {})
    {
        const corvala::JamStateMessage message{ jamId.isEmpty() ? jam().getJamId() : jamId, state,
                                                state == "ready" ? 100 : 50, error };
        EXPECT_TRUE (musician.connection.sendMessage ((juce::uint16) corvala::MessageType::jamState, message.toVar()));
    }

    /** Waits until the session holds this state for the musician. */
    bool hasState (const juce::String& name, const juce::String& state)
    {
        return pumpUntil (
            [&]
            {
                const auto* status = host->findPrepareStatus (name);
                return status != nullptr && status->state == state;
            });
    }

    /** Every musician reports ready; the session has seen them all. */
    bool allReady()
    {
        for (auto& musician : musicians)
            if (musician->connection.isConnected())
                report (*musician, "ready");
        return pumpUntil ([&] { return jam().allParticipantsReady(); });
    }

    /** "Start Jam", then the clock runs past the countdown and the timer ticks once. */
    void countIn()
    {
        ASSERT_TRUE (jam().start());
        now += (juce::uint32) corvala::HostJamControl::countdownMs;
        jam().tick();
        ASSERT_EQ (jam().getPhase(), Phase::running);
    }

    std::atomic<juce::uint32> now{ 1000 };
    JamReports reports;
    std::unique_ptr<corvala::HostSession> host;
    int port = 0;
    std::vector<std::unique_ptr<MusicianProbe>> musicians;
};
} // namespace tambrel::test
