#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** The musician's view. For now it only leads back to the start screen. */
class MusicianView : public juce::Component
{
public:
    MusicianView();
    ~MusicianView() override;

    void resized() override;

    /** Back to the start screen; the owner may delete this view from inside the call. */
    std::function<void()> onChangeRole;

private:
    void changeRoleClicked();

    juce::TextButton changeRoleButton{ "Change Role" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MusicianView)
};
} // namespace corvala
