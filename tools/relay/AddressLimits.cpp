/*
 * Keeps one entry per IPv4 address, from which it decides whether a connection, room or JOIN is
 * within the limits. Connections are checked and counted in one call; for rooms and JOINs the
 * caller asks first and reports the outcome afterwards. Refusals pass through a filter that limits
 * log lines per address and limit, and idle entries are dropped on request. Nothing here locks, so
 * callers on several threads must take turns.
 */
#include "AddressLimits.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace corvala::relay
{
AddressLimits::AddressLimits (Settings s) : settings (s) {}

AddressLimits::Clock::duration AddressLimits::window() const
{
    return std::chrono::milliseconds (settings.windowMs);
}

// With the default settings 60000 ms / 10 gives one try back every 6 seconds. The lower bound of 1
// prevents a division by zero.
AddressLimits::Clock::duration AddressLimits::joinInterval() const
{
    return window() / std::max (1, settings.joinFailures);
}

AddressLimits::Entry* AddressLimits::find (Address address)
{
    const auto it = entries.find (address);
    return it == entries.end() ? nullptr : &it->second;
}

const AddressLimits::Entry* AddressLimits::find (Address address) const
{
    const auto it = entries.find (address);
    return it == entries.end() ? nullptr : &it->second;
}

bool AddressLimits::admitConnection (Address address)
{
    auto& entry = entries[address];
    if (entry.connections >= settings.connectionsPerAddress)
        return false;
    ++entry.connections;
    return true;
}

void AddressLimits::connectionClosed (Address address)
{
    // A close for an unknown address is ignored and creates no entry.
    if (auto* entry = find (address))
        entry->connections = std::max (0, entry->connections - 1);
}

bool AddressLimits::mayOpenRoom (Address address) const
{
    const auto* entry = find (address);
    return entry == nullptr || entry->rooms < settings.roomsPerAddress;
}

void AddressLimits::roomOpened (Address address)
{
    ++entries[address].rooms;
}

void AddressLimits::roomClosed (Address address)
{
    if (auto* entry = find (address))
        entry->rooms = std::max (0, entry->rooms - 1);
}

bool AddressLimits::mayJoin (Address address, Clock::time_point now) const
{
    // Each failure pushes joinsBackAt one interval further; a burst of joinFailures fits in the window.
    const auto* entry = find (address);
    // With the defaults the allowance is 60 - 6 = 54 s. Nine failures at once put joinsBackAt 54 s
    // ahead, so a tenth try is allowed; after that failure it is 60 s ahead and JOINs are refused
    // for 6 s.
    return entry == nullptr || entry->joinsBackAt <= now + window() - joinInterval();
}

void AddressLimits::joinFailed (Address address, Clock::time_point now)
{
    auto& entry = entries[address];
    // Starting from now when the old time has passed keeps a long idle spell from saving up more
    // than one full burst.
    entry.joinsBackAt = std::max (entry.joinsBackAt, now) + joinInterval();
}

std::string AddressLimits::refused (Address address, Limit limit, Clock::time_point now)
{
    auto& entry = entries[address];
    // The enum value indexes both three-element arrays in Entry, so a new limit needs larger
    // arrays too.
    const auto index = static_cast<std::size_t> (limit);
    if (now < entry.quietUntil[index])
    {
        ++entry.unreported[index];
        return {};
    }

    // Only a reported refusal starts a new window; the silent ones do not extend it, so a steady
    // flood still gets a line per window.
    entry.quietUntil[index] = now + window();
    const auto earlier = entry.unreported[index];
    entry.unreported[index] = 0;

    std::string line = "limit: " + toText (address);
    switch (limit)
    {
        case Limit::connections:
            line += " holds " + std::to_string (entry.connections) + " connections; refusing more from it";
            break;
        case Limit::rooms:
            line += " holds " + std::to_string (entry.rooms) + " rooms; refusing more from it";
            break;
        case Limit::joins:
            line += " made " + std::to_string (settings.joinFailures) +
                    " JOINs with wrong codes; refusing its JOINs for a while";
            break;
    }
    line += " (next report after " + std::to_string (settings.windowMs) + " ms";
    if (earlier > 0)
        line += "; " + std::to_string (earlier) + " more refused since the last one";
    return line + ")";
}

void AddressLimits::forgetIdle (Clock::time_point now)
{
    for (auto it = entries.begin(); it != entries.end();)
    {
        const auto& entry = it->second;
        // An entry dropped during its quiet time would let the next refusal be logged again too
        // early.
        const bool quiet = std::all_of (entry.quietUntil.begin(), entry.quietUntil.end(),
                                        [now] (Clock::time_point t) { return t <= now; });
        if (entry.connections == 0 && entry.rooms == 0 && entry.joinsBackAt <= now && quiet)
            it = entries.erase (it);
        else
            ++it;
    }
}

std::string AddressLimits::toText (Address address)
{
    in_addr raw{};
    // s_addr is in network byte order, so address must be as well.
    raw.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop (AF_INET, &raw, text, sizeof (text));
    return text;
}
} // namespace corvala::relay
