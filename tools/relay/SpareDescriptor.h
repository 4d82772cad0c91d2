#pragma once

namespace corvala::relay
{
/** A descriptor kept open for the moment the relay has none left: given back, it lets the relay accept
    a waiting client only to close it, so the client learns at once instead of waiting for nothing. */
class SpareDescriptor
{
public:
    SpareDescriptor();
    ~SpareDescriptor();

    SpareDescriptor (const SpareDescriptor&) = delete;
    SpareDescriptor& operator= (const SpareDescriptor&) = delete;

    enum class Outcome
    {
        closedOne, // a waiting client was accepted and closed
        noneWaiting,
        failed // no descriptor to give back, or accept failed even so
    };

    /** Gives the spare back, accepts one client on listenFd, closes it and takes the spare again. */
    Outcome refuseOne (int listenFd);

private:
    void take();

    int fd = -1;
};
} // namespace corvala::relay
