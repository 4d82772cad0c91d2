#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AddressLimits.h"
#include "SpareDescriptor.h"

namespace corvala::relay
{
struct RelayOptions
{
    std::string bindAddress = "127.0.0.1";
    int port = 47900;
    /** How long a connection may stay without its first line, or a musician without its host. */
    int pairTimeoutMs = 15000;
    /** Musicians of one room that may wait for their host's data connection at the same time. */
    int maxWaitingPerRoom = 16;
    /** Connections of every kind together; further ones are closed at once. */
    int maxConnections = 1000;
    /** What one source address may hold and try: a host with 16 musicians behind one address needs
        33 connections and one room. */
    AddressLimits::Settings limits;
    /** Logs rooms opened and closed; limits reached are logged either way. */
    bool verbose = true;
};

/** The relay: hosts open rooms, musicians join them by code, and the relay pipes each musician's
    stream to the data connection its host opens for it. One thread, one poll loop. */
class RelayServer
{
public:
    explicit RelayServer (RelayOptions options);
    ~RelayServer();

    RelayServer (const RelayServer&) = delete;
    RelayServer& operator= (const RelayServer&) = delete;

    /** Binds and listens; fills error and returns false on failure. */
    bool open (std::string& error);

    /** The port actually bound (useful with port 0). */
    int boundPort() const { return port; }

    /** Serves until stopFd becomes readable (or an unrecoverable poll error). */
    void run (int stopFd);

private:
    using Clock = std::chrono::steady_clock;

    enum class Role
    {
        unidentified, // reading its first line
        hostControl,  // a room's control connection
        waitingMusician,
        hostData, // a host's data connection, piped to its musician
        pipedMusician
    };

    struct Peer
    {
        std::uint64_t key = 0;
        int fd = -1;
        AddressLimits::Address address = 0;
        Role role = Role::unidentified;
        std::string line;
        std::string outgoing;         // bytes waiting to be written to this peer
        std::string heldBack;         // a waiting musician's bytes, kept until its host attaches
        std::uint64_t partner = 0;    // the other end of a pipe
        std::string roomCode;         // host control and waiting musician
        std::string peerId;           // waiting musician
        Clock::time_point deadline{}; // unidentified and waiting musician only
        bool closeWhenFlushed = false;
        bool inputEnded = false;
    };

    struct Room
    {
        std::uint64_t control = 0;
        std::string hostName;
    };

    void acceptNew();
    bool refuseForLackOfDescriptors (int error);
    void logFull (const std::string& line);
    void admit (int fd, AddressLimits::Address address);
    void readFrom (Peer& peer);
    void readFirstLine (Peer& peer);
    void readStream (Peer& peer);
    void writeTo (Peer& peer);
    void handleFirstLine (Peer& peer, const std::string& line);
    void openRoom (Peer& peer, const std::string& args);
    void joinRoom (Peer& peer, const std::string& args);
    void attachHost (Peer& peer, const std::string& peerId);
    void refuse (Peer& peer, const std::string& reason);
    void closePeer (std::uint64_t key);
    void closeExpired();
    void collectClosed();
    int pollTimeoutMs() const;
    bool wantsInput (const Peer& peer) const;
    Peer* find (std::uint64_t key);
    std::string newRoomCode() const;
    void log (const std::string& text) const;
    void logLimit (const std::string& line) const;

    RelayOptions options;
    int listenFd = -1;
    int port = 0;
    std::uint64_t nextKey = 1;
    std::map<std::uint64_t, std::unique_ptr<Peer>> peers;
    std::map<std::string, Room> rooms;            // by code as issued
    std::map<std::string, std::uint64_t> waiting; // peer id -> waiting musician
    std::vector<std::uint64_t> toClose;
    AddressLimits limits;
    Clock::time_point fullQuietUntil{}; // the log of a full relay, as AddressLimits does per address
    SpareDescriptor spare;
    Clock::time_point listenerPausedUntil{}; // out of descriptors: the listener would be ready at once
    Clock::time_point nextForget{};
};
} // namespace corvala::relay
