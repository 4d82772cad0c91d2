#include "session/AppRouteNote.h"

namespace corvala
{
juce::String AppRouteNote::routed (const juce::String& name, bool keptByServer)
{
    // The route changes the application beyond this window: the user learns how long it lasts.
    if (keptByServer)
        return "\"" + name +
               "\" now plays into the cable only. The sound server keeps this route after Tambrel quits, "
               "also for new instances of it - switch \"You\" back on here to undo it.";

    return "\"" + name + "\" now plays into the cable only, until it quits or you switch \"You\" back on.";
}

juce::String AppRouteNote::afterUndo (const juce::String& shown, const juce::String& name)
{
    // The note may stand after a warning of why the application was routed.
    if (shown.contains (routed (name, true)) || shown.contains (routed (name, false)))
        return {};

    return shown;
}
} // namespace corvala
