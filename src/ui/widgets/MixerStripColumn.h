#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/MixerStripPlan.h"
#include "ui/widgets/ChannelStrip.h"

namespace corvala
{
/** The mixer column of either role: gives strips their plans and stacks them in a viewport's content
    by the shared strip layout. Message thread only. */
struct MixerStripColumn
{
    /** Gives a strip the plan's name, starting values (without reporting them back) and hooks; the FX
        button shows when both effect hooks are set, and is disabled with its reason while it cannot
        be used. */
    static void apply (ChannelStrip& strip, const MixerStripPlan& plan);

    /** Sizes the content for the strips, in that order from the top, and places them. */
    static void stack (juce::Component& content, const juce::Viewport& viewport,
                       const juce::Array<ChannelStrip*>& strips);
};
} // namespace corvala
