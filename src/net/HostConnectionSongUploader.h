#pragma once

#include "net/HostConnection.h"

namespace corvala
{
/** Sends an accepted song upload on its own thread, so the connection keeps reading (and the
    audio senders keep sending) while the files go out chunk by chunk. */
class HostConnection::SongUploader : public juce::Thread
{
public:
    explicit SongUploader (HostConnection& owner);
    ~SongUploader() override;

private:
    void run() override;

    HostConnection& connection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SongUploader)
};
} // namespace corvala
