#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** The note the audio stream window's status line gives about an application routed into the
    cable: what the route means, and when it no longer holds. */
class AppRouteNote
{
public:
    /** What a route into the cable means for the application, and how long it lasts. */
    static juce::String routed (const juce::String& name, bool keptByServer);

    /** The status line once the application's route is undone: a note saying it plays into the
        cable only would now be wrong and goes; any other text stays. */
    static juce::String afterUndo (const juce::String& shown, const juce::String& name);
};
} // namespace corvala
