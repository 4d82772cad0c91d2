#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** Covers a view while it waits for work it cannot leave behind: a line saying what, and a
    progress bar; when the work seems stuck, an offer to go on without it. It takes the clicks
    meant for what it covers. */
class WaitOverlay : public juce::Component
{
public:
    explicit WaitOverlay (const juce::String& text);

    /** 0 to 1. */
    void setProgress (double fraction) { progress = fraction; }
    double getProgress() const noexcept { return progress; }
    juce::String getText() const { return label.getText(); }

    /** Shows text and a button that runs accept (which may delete this overlay). */
    void offer (const juce::String& text, const juce::String& buttonText, std::function<void()> accept);
    void withdrawOffer();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    double progress = 0.0; // read by the bar from its own timer
    juce::Label label;
    juce::ProgressBar bar{ progress };
    juce::Label offerText;
    juce::TextButton offerButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaitOverlay)
};
} // namespace corvala
