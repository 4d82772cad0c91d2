/*
 * Turns a series of linear levels into a moving bar and a held peak line. setLevel does all the
 * timing: it measures the time since the previous call, moves level and peak, and asks for a
 * repaint; painting only draws those two values. Nothing moves between calls, so the fall and the
 * end of the peak hold need regular calls, during silence too.
 */
#include "ui/widgets/LevelMeter.h"

#include "ui/style/CorvalaLookAndFeel.h"

#include <cmath>

namespace corvala
{
namespace
{
constexpr double firstStepSeconds = 0.033;
// After a long gap the bar still falls by at most 2.2 * 0.25 = 0.55 in one update.
constexpr double maxStepSeconds = 0.25;
} // namespace

LevelMeter::LevelMeter (Clock clockToUse)
    : clock (clockToUse ? std::move (clockToUse) : Clock ([] { return juce::Time::getMillisecondCounter(); }))
{
}

void LevelMeter::setLevel (float linearLevel)
{
    const auto now = clock();

    // Signed differences keep a wrapped counter right and turn a clock that went back into no time.
    const auto dt = lastUpdateMs == 0 ? firstStepSeconds
                                      : juce::jlimit (0.0, maxStepSeconds, (juce::int32) (now - lastUpdateMs) * 0.001);
    lastUpdateMs = now;

    // A NaN from a broken source would otherwise stick in the ballistics for good.
    target = std::isnan (linearLevel) ? 0.0f : juce::jlimit (0.0f, maxLevel, linearLevel);

    // From level 1.0 with target 0.2, an update after 100 ms falls by 2.2 * 0.1 to 0.78; the
    // target is the floor.
    if (target >= level)
        level = target;
    else
        level = juce::jmax (level - (float) (fallPerSecond * dt), target);

    // An equal level restarts the hold; once it has run out, the peak jumps to the target instead
    // of sliding.
    if (target >= peak || (juce::int32) (now - peakTimeMs) > (juce::int32) peakHoldMs)
    {
        peak = target;
        peakTimeMs = now;
    }

    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.setColour (juce::Colour (palette::field));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 3.0f);

    paintBar (g, width, height);
    paintPeakLine (g, width, height);

    g.setColour (juce::Colour (palette::outline));
    g.drawRoundedRectangle (0.5f, 0.5f, width - 1.0f, height - 1.0f, 3.0f, 1.0f);
}

void LevelMeter::paintBar (juce::Graphics& g, float width, float height) const
{
    // Levels above full scale fill the same width as 1.0, and the colour tells them apart.
    const auto shown = juce::jmin (level, 1.0f);
    if (level < 0.0f || shown <= 0.002f)
        return;

    const auto colour = level > 1.0f ? palette::error : level > 0.85f ? palette::warning : palette::ok;
    g.setColour (juce::Colour (colour));
    g.fillRoundedRectangle (2.0f, 2.0f, juce::jmax (width - 4.0f, 0.0f) * shown, juce::jmax (height - 4.0f, 0.0f),
                            2.0f);
}

void LevelMeter::paintPeakLine (juce::Graphics& g, float width, float height) const
{
    const auto shown = juce::jmin (peak, 1.0f);
    if (peak < 0.0f || shown <= 0.02f)
        return;

    g.setColour (juce::Colour (palette::text).withAlpha (0.65f));
    // The 2 px line is centred on the point where a bar of the same level would end.
    g.fillRect ((width - 4.0f) * shown + 1.0f, 2.0f, 2.0f, height - 4.0f);
}
} // namespace corvala
