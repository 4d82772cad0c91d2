#pragma once

#include <juce_core/juce_core.h>

#include "session/HostSession.h"
#include "session/MusicianSession.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"

namespace tambrel::test
{
/** A host session on its own folders, with a library of one sox-made two-stem song (frames long at
    48 kHz) and no web access; adjust may change the options (a clock of the test's, a virtual
    engine device). */
inline std::unique_ptr<corvala::HostSession>
makeHostSessionWithOneSong (const juce::String& songName,
                            const std::function<void (corvala::HostSession::Options&)>& adjust = {}, int frames = 9600)
{
    const auto root = makeTempFolder ("host");
    corvala::HostSession::Options options{ root.getChildFile ("library"),
                                           root.getChildFile ("incoming"),
                                           corvala::systemClock(),
                                           [] (const juce::URL&, const juce::String&, int, int)
                                           { return corvala::HttpResponse{}; },
                                           {} };
    if (adjust)
        adjust (options);
    auto session = std::make_unique<corvala::HostSession> (options);

    const auto stems = makeTempFolder ("stems");
    const auto bass = makeSoxFile (stems, { "bass.wav", 48000.0, 2, frames, "sine 110" });
    const auto drums = makeSoxFile (stems, { "drums.wav", 48000.0, 2, frames, "square 2" });
    juce::String error;
    const juce::ScopedLock lock (session->getLibraryLock());
    if (session->getLibrary().addSong (songName, { bass, drums }, error).isEmpty())
        ADD_FAILURE() << error;
    return session;
}

/** Starts the host's server on a free port as "Stage"; returns the port (0 on failure). */
inline int startHostServer (corvala::HostSession& host)
{
    juce::String error;
    host.getServer().setHostName ("Stage");
    if (!host.getServer().start (0, error))
    {
        ADD_FAILURE() << error;
        return 0;
    }
    return host.getServer().listeningPort();
}
} // namespace tambrel::test
