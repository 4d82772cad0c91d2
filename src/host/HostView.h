#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** The host's view. For now it only leads back to the start screen. */
class HostView : public juce::Component
{
public:
    HostView();
    ~HostView() override;

    void resized() override;

    /** Back to the start screen; the owner may delete this view from inside the call. */
    std::function<void()> onChangeRole;

private:
    void changeRoleClicked();

    juce::TextButton changeRoleButton{ "Change Role" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostView)
};
} // namespace corvala
