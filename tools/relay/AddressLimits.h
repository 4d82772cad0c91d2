#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace corvala::relay
{
/** What one source address may hold and try at the relay, so that one abuser cannot take the relay
    from everybody else nor guess room codes quickly. A band behind one address stays well inside.

    Failed JOINs are a token bucket: an address may fail joinFailures times at once and regains one
    try every windowMs / joinFailures. While it has none left, all its JOINs are refused (a right code
    included, or refusals would tell a guesser nothing new). Refusals are counted per address and limit
    and reported once per window, so a flood of them cannot flood the log. */
class AddressLimits
{
public:
    using Clock = std::chrono::steady_clock;
    using Address = std::uint32_t;

    enum class Limit
    {
        connections,
        rooms,
        joins
    };

    struct Settings
    {
        int connectionsPerAddress = 100;
        int roomsPerAddress = 8;
        int joinFailures = 10;
        int windowMs = 60000;
    };

    explicit AddressLimits (Settings settings);

    /** Counts a new connection from address and returns true, or returns false when it has its limit. */
    bool admitConnection (Address address);
    void connectionClosed (Address address);

    bool mayOpenRoom (Address address) const;
    void roomOpened (Address address);
    void roomClosed (Address address);

    bool mayJoin (Address address, Clock::time_point now) const;
    void joinFailed (Address address, Clock::time_point now);

    /** Counts one refusal; returns the line to log when it is the first for this address and limit in
        the current window, otherwise an empty string. */
    std::string refused (Address address, Limit limit, Clock::time_point now);

    /** Forgets addresses that hold nothing and whose counts have all run out. */
    void forgetIdle (Clock::time_point now);

    static std::string toText (Address address);

private:
    struct Entry
    {
        int connections = 0;
        int rooms = 0;
        Clock::time_point joinsBackAt{}; // when every failed-JOIN try is regained
        std::array<Clock::time_point, 3> quietUntil{};
        std::array<long, 3> unreported{};
    };

    Clock::duration joinInterval() const;
    Clock::duration window() const;
    Entry* find (Address address);
    const Entry* find (Address address) const;

    Settings settings;
    std::unordered_map<Address, Entry> entries;
};
} // namespace corvala::relay
