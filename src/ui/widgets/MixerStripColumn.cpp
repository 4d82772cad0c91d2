/*
 * Fills mixer strips from their plans and places them in a scrolled column. apply handles one
 * strip's values and callbacks, while stack takes all sizes and positions from MixerStripLayout,
 * so the two can be called independently.
 */
#include "ui/widgets/MixerStripColumn.h"

#include "session/MixerStripLayout.h"

namespace corvala
{
void MixerStripColumn::apply (ChannelStrip& strip, const MixerStripPlan& plan)
{
    strip.setName (plan.name);
    // An empty info leaves the label's present text alone.
    if (plan.info.isNotEmpty())
        strip.infoLabel.setText (plan.info, juce::dontSendNotification);
    strip.gainSlider.setValue (plan.gainDb, juce::dontSendNotification);
    strip.muteButton.setToggleState (plan.muted, juce::dontSendNotification);
    // Hooks are replaced even by empty ones, so a strip that is given a new plan keeps no callback
    // of the old one.
    strip.onGain = plan.setGainDb;
    strip.onMute = plan.setMute;
    strip.getFx = plan.getFx;
    strip.setFx = plan.setFx;
    strip.getLevel = plan.level;
    strip.fxButton.setVisible (plan.getFx != nullptr && plan.setFx != nullptr);
    strip.fxButton.setEnabled (plan.fxUnavailable.isEmpty());
    if (plan.fxUnavailable.isNotEmpty())
        strip.fxButton.setTooltip (plan.fxUnavailable);
    strip.updateFxButton();
}

void MixerStripColumn::stack (juce::Component& content, const juce::Viewport& viewport,
                              const juce::Array<ChannelStrip*>& strips)
{
    const auto layout = MixerStripLayout::make (strips.size(), viewport.getWidth(), viewport.getHeight());
    // Every strip spans the content's width, so stack has to run again when the viewport's size or
    // the number of strips changes.
    content.setSize (layout.contentWidth, layout.contentHeight);

    for (int i = 0; i < strips.size(); ++i)
        strips[i]->setBounds (0, MixerStripLayout::stripTop (i), layout.contentWidth, MixerStripLayout::stripHeight);
}
} // namespace corvala
