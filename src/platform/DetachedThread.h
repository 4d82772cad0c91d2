#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace corvala::platform
{
/** Runs work on a short-lived thread of its own; false when no thread could be made.

    Not juce::Thread::launch: in JUCE 7 its thread object may delete itself while the launching
    call still holds the object's lock, when the work ends at once. */
template <typename Work>
bool runDetached (Work&& work)
{
    try
    {
        std::thread (std::forward<Work> (work)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}
} // namespace corvala::platform
