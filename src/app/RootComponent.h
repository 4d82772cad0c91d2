#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
class HostView;
class MusicianView;

/** The main window's content: the start screen, then the view of the chosen role. */
class RootComponent : public juce::Component
{
public:
    RootComponent();
    ~RootComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static void styleStartButton (juce::TextButton& button);
    static juce::Font makeDisplayFont (float height);

    void showHost();
    void showMusician();
    void showStart();

    /** Runs quit once the program can end: at once, or once the host's jam recording is complete
        (the window says so meanwhile). True when it waits. */
    bool quitWhenReady (std::function<void()> quit);

    juce::Rectangle<int> getCardArea() const noexcept { return cardArea; }
    juce::Rectangle<int> getIconArea() const noexcept { return iconArea; }

private:
    bool isViewShown() const noexcept;
    void setStartControlsVisible (bool shouldBeVisible);
    void showView (juce::Component& view);
    void retireView (std::unique_ptr<juce::Component> view);
    void deleteRetiredViews();

    juce::Label titleLabel, subtitleLabel;
    juce::TextButton hostButton, musicianButton;
    juce::Label hostDescription, musicianDescription;
    juce::Image backgroundImage, iconImage;
    juce::Rectangle<int> cardArea, iconArea;
    std::unique_ptr<HostView> hostView;
    std::unique_ptr<MusicianView> musicianView;

    // Views that led back to the start screen. showStart runs inside the view's own click
    // handler, so the view is only unhooked there and deleted from the message loop.
    std::vector<std::unique_ptr<juce::Component>> retiredViews;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RootComponent)
};
} // namespace corvala
