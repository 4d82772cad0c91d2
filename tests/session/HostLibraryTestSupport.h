#pragma once

#include <gtest/gtest.h>

#include "session/HostSession.h"
#include "support/TestEnvironment.h"

namespace tambrel::test
{
/** What a host session reports to its view. */
struct HostLibraryReports : corvala::HostSession::Listener
{
    juce::StringArray log;
    std::vector<corvala::SongOffer> offers;
    int songChanges = 0;
    int publicIpChanges = 0;
    std::vector<std::pair<juce::String, int>> verdicts;

    void sessionLog (const juce::String& text) override { log.add (text); }
    void songOffered (const corvala::SongOffer& offer) override { offers.push_back (offer); }
    void songsChanged() override { ++songChanges; }
    void publicIpChanged() override { ++publicIpChanges; }
    void portTestFinished (const juce::String& verdict, int port) override { verdicts.emplace_back (verdict, port); }
};

/** A host session with an empty library on folders of its own; web requests go to getter. */
inline std::unique_ptr<corvala::HostSession> makeEmptyHostSession (corvala::HttpGet getter = {})
{
    if (!getter)
        getter = [] (const juce::URL&, const juce::String&, int, int) { return corvala::HttpResponse{}; };
    const auto root = makeTempFolder ("host");
    corvala::HostSession::Options options{ root.getChildFile ("library"), root.getChildFile ("incoming"),
                                           corvala::systemClock(), getter };
    return std::make_unique<corvala::HostSession> (options);
}

/** Waits until the session's imports have ended and their results are in. */
inline bool waitForImports (corvala::HostSession& host)
{
    return pumpUntil ([&] { return !host.getLibraryCommands().isImporting(); }, 60000);
}
} // namespace tambrel::test
