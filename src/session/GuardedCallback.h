#pragma once

#include <functional>
#include <utility>

#include <juce_core/juce_core.h>

namespace corvala
{
/** A callable for a callback that another object posts to the message thread: it invokes action (a
    member function of Owner, or a callable taking Owner& first) with the callback's arguments, and does
    nothing once owner is gone. Owner is weak-referenceable (JUCE_DECLARE_WEAK_REFERENCEABLE) and is
    destroyed on the message thread. */
template <typename Owner, typename Action>
auto guardedCallback (Owner& owner, Action action)
{
    return [weak = juce::WeakReference<Owner> (&owner), action] (auto&&... args)
    {
        if (auto* alive = weak.get())
            std::invoke (action, *alive, std::forward<decltype (args)> (args)...);
    };
}
} // namespace corvala
