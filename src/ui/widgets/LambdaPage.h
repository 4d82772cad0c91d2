#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** A page whose children are positioned by its owner's callback, so a view needs no component
    class per page. */
class LambdaPage : public juce::Component
{
public:
    LambdaPage() = default;
    ~LambdaPage() override;

    /** Positions the page's children; may be empty. */
    std::function<void()> layout;

    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LambdaPage)
};
} // namespace corvala
