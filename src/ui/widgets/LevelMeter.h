#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** A horizontal peak meter: the bar rises at once and falls at a limited rate, and a peak line
    is held for a while before it follows the level. Fed from its owner's timer. */
class LevelMeter : public juce::Component
{
public:
    /** A millisecond counter; the default is JUCE's monotonic counter. */
    using Clock = std::function<juce::uint32()>;

    explicit LevelMeter (Clock clock = {});

    /** Takes a new linear level (1.0 = full scale), applies the ballistics and repaints. */
    void setLevel (float linearLevel);

    /** The displayed bar level and the held peak, both linear, 0 to 1.4. */
    float getLevel() const noexcept { return level; }
    float getPeak() const noexcept { return peak; }
    /** The level last given, clamped: where the bar is heading. */
    float getTarget() const noexcept { return target; }

    void paint (juce::Graphics& g) override;

    static constexpr float maxLevel = 1.4f;
    static constexpr float fallPerSecond = 2.2f;
    static constexpr juce::uint32 peakHoldMs = 1200;

private:
    void paintBar (juce::Graphics& g, float width, float height) const;
    void paintPeakLine (juce::Graphics& g, float width, float height) const;

    float level = 0.0f;
    float peak = 0.0f;
    float target = 0.0f;
    juce::uint32 lastUpdateMs = 0;
    juce::uint32 peakTimeMs = 0;
    Clock clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
} // namespace corvala
