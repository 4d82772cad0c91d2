#pragma once

#include "net/JamServerConnection.h"

namespace corvala
{
/** Sends the recordings a musician accepted, in the order accepted, on a thread of its own so that
    the connection keeps reading (jam audio, chat) meanwhile. Made on the first accepted recording,
    it lives as long as its connection and is started again whenever it has ended and more arrive. */
class JamServer::Connection::RecordingSender : public juce::Thread
{
public:
    explicit RecordingSender (Connection& owner);
    ~RecordingSender() override;

private:
    void run() override;

    Connection& connection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingSender)
};
} // namespace corvala
