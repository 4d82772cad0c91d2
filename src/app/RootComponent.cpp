/*
 * Shows either the start screen or the view of one role inside the main window, and moves between
 * them. Whether hostView or musicianView is set decides the mode: paint and resized both ask
 * isViewShown and skip the start screen when a view exists. The start buttons create a view, and
 * the view's onChangeRole leads back through showStart. A view that is left moves to retiredViews
 * and is deleted later from the message loop, because it may still be running its own click
 * handler. Members must therefore be set or cleared before resized and repaint are called.
 */
#include "app/RootComponent.h"

#include <BinaryData.h>

#include "ui/host/HostView.h"
#include "ui/musician/MusicianView.h"

namespace corvala
{
namespace
{
const juce::Colour goldAccent{ 0xfff2a71b };
const juce::Colour goldLight{ 0xffffc94d };
const juce::Colour goldDark{ 0xff8a6410 };

const juce::Colour subtitleColour{ 0xffd7dbe2 };
const juce::Colour descriptionColour{ 0xffb9c0cb };
const juce::Colour cardFill{ 0xff0c0e14 };
const juce::Colour windowBackground{ 0xff14171c };

void styleDescription (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (14.5f));
    label.setColour (juce::Label::textColourId, descriptionColour);
    label.setJustificationType (juce::Justification::centredTop);
}
} // namespace

RootComponent::RootComponent()
    : backgroundImage (
          juce::ImageCache::getFromMemory (BinaryData::startup_background_png, BinaryData::startup_background_pngSize))
    , iconImage (juce::ImageCache::getFromMemory (BinaryData::app_icon_png, BinaryData::app_icon_pngSize))
{
    titleLabel.setText ("TAMBREL", juce::dontSendNotification);
    titleLabel.setFont (makeDisplayFont (58.0f).withExtraKerningFactor (0.08f));
    titleLabel.setColour (juce::Label::textColourId, goldLight);
    titleLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("PLAY MUSIC TOGETHER - WITHOUT LATENCY PROBLEMS", juce::dontSendNotification);
    subtitleLabel.setFont (makeDisplayFont (18.0f).withExtraKerningFactor (0.2f));
    subtitleLabel.setColour (juce::Label::textColourId, subtitleColour);
    subtitleLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (subtitleLabel);

    hostButton.setButtonText ("Host a jam");
    hostButton.onClick = [this] { showHost(); };
    styleStartButton (hostButton);
    addAndMakeVisible (hostButton);

    musicianButton.setButtonText ("Join as musician");
    musicianButton.onClick = [this] { showMusician(); };
    styleStartButton (musicianButton);
    addAndMakeVisible (musicianButton);

    styleDescription (hostDescription, "Manage the library, start jams and hear\nthe finished mix of all musicians");
    addAndMakeVisible (hostDescription);

    styleDescription (musicianDescription, "Connect to a host, load songs\nand play along to the backing track");
    addAndMakeVisible (musicianDescription);

    // Comes last because setSize calls resized, which places the controls configured above.
    setSize (1400, 900);
}

// Defaulted here and not in the header, where HostView and MusicianView are only declared:
// unique_ptr needs the complete types to delete them.
RootComponent::~RootComponent() = default;

void RootComponent::styleStartButton (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, goldDark.withAlpha (0.34f));
    button.setColour (juce::TextButton::buttonOnColourId, goldAccent.withAlpha (0.55f));
    button.setColour (juce::TextButton::textColourOffId, goldLight);
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
    // LookAndFeel_V4 outlines buttons with this id.
    button.setColour (juce::ComboBox::outlineColourId, goldAccent.withAlpha (0.65f));
}

// The first installed name in the list wins, so Bahnschrift is preferred to Impact, and the
// default sans serif is the fallback. Each call lists the installed typefaces, so keep it out of
// paint.
juce::Font RootComponent::makeDisplayFont (float height)
{
    const auto installed = juce::Font::findAllTypefaceNames();

    for (const auto* name : { "Bahnschrift", "Impact" })
        if (installed.contains (name))
            return juce::Font (name, height, juce::Font::bold);

    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold);
}

void RootComponent::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Filled before the early return, so the area behind a role's view is painted as well.
    g.fillAll (windowBackground);

    if (isViewShown())
        return;

    if (backgroundImage.isValid())
    {
        // fillDestination stretches the image to the window's shape without keeping its
        // proportions. The gradient then darkens it, from 35% black at the top to 62% at the
        // bottom.
        g.drawImage (backgroundImage, bounds, juce::RectanglePlacement::fillDestination);
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::black.withAlpha (0.35f), 0.0f,
                                                           juce::Colours::black.withAlpha (0.62f), bounds.getHeight()));
        g.fillAll();
    }

    const auto card = cardArea.toFloat();
    g.setColour (cardFill.withAlpha (0.72f));
    g.fillRoundedRectangle (card, 18.0f);

    g.setColour (goldAccent.withAlpha (0.35f));
    // A stroke is centred on its path, so the half-pixel inset keeps the 1.2 pixel outline almost
    // entirely within the card.
    g.drawRoundedRectangle (card.reduced (0.5f), 18.0f, 1.2f);

    if (iconImage.isValid())
    {
        // Images are drawn with the current colour's opacity: the outline's would dim the icon.
        g.setOpacity (1.0f);
        g.drawImage (iconImage, iconArea.toFloat(), juce::RectanglePlacement::centred);
    }
}

void RootComponent::resized()
{
    if (isViewShown())
    {
        // At least one pointer is set here, but the other may be null, and the cast keeps it null
        // for the check below.
        for (auto* view :
             { static_cast<juce::Component*> (hostView.get()), static_cast<juce::Component*> (musicianView.get()) })
            if (view != nullptr)
                view->setBounds (getLocalBounds());
        return;
    }

    const auto bounds = getLocalBounds();
    const auto x0 = bounds.getX(), y0 = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    // The content column is at most 760 wide with 20 pixels free on either side, and is centred as
    // a block 520 high. At 1400 by 900, e is 760, f is 320 and t is 190.
    const auto e = juce::jmin (w - 40, 760);
    const auto f = x0 + (w - e) / 2;
    const auto t = y0 + (h - 520) / 2;

    // The card extends 36 pixels beyond the column at the sides and 24 above and below. In the
    // 1400 by 900 example it is at 284, 166 and measures 832 by 568.
    cardArea = { f - 36, t - 24, juce::jmax (e + 72, 0), 568 };
    iconArea = { f + (e - 110) / 2, t + 5, 110, 110 };

    titleLabel.setBounds (f, t + 130, e, 66);
    subtitleLabel.setBounds (f, t + 196, e, 30);

    // Two buttons share the column with a gap of 24: for e = 760 each is 368 wide and the second
    // starts at 712. The second takes whatever remains, so with an odd width it gets the extra
    // pixel and the right edges still line up.
    const auto g = juce::jmin ((e - 24) / 2, e);
    const auto gap = juce::jmin (e - g, 24);
    hostButton.setBounds (f, t + 262, g, 86);
    musicianButton.setBounds (f + g + gap, t + 262, e - g - gap, 86);

    hostDescription.setBounds (hostButton.getX(), t + 360, hostButton.getWidth(), 60);
    musicianDescription.setBounds (musicianButton.getX(), t + 360, musicianButton.getWidth(), 60);
}

void RootComponent::showHost()
{
    deleteRetiredViews();
    setStartControlsVisible (false);

    // The new view is built before the old one is let go. After the swap, view holds the previous
    // HostView, or null on the first visit, which retireView ignores.
    auto view = std::make_unique<HostView>();
    std::swap (hostView, view);
    retireView (std::move (view));

    hostView->onChangeRole = [this] { showStart(); };
    // hostView is already set at this point, so the resized call inside showView takes the branch
    // that gives the view the full window.
    showView (*hostView);
}

void RootComponent::showMusician()
{
    deleteRetiredViews();
    setStartControlsVisible (false);

    auto view = std::make_unique<MusicianView>();
    std::swap (musicianView, view);
    retireView (std::move (view));

    // The callback goes to showStart, which retires this very view while its handler is still
    // running.
    musicianView->onChangeRole = [this] { showStart(); };
    showView (*musicianView);
}

void RootComponent::showStart()
{
    // Moving from the members leaves them null, so isViewShown is false by the time resized runs.
    // That call is needed because resized skips the start layout while a view is shown, and the
    // window may have changed size since.
    retireView (std::move (hostView));
    retireView (std::move (musicianView));

    setStartControlsVisible (true);
    resized();
    repaint();
}

bool RootComponent::quitWhenReady (std::function<void()> quit)
{
    // The host view takes over the callback and its answer is passed on. Without a host view, quit
    // runs before this returns, even when a MusicianView is open.
    if (hostView != nullptr)
        return hostView->leaveWhenRecordingFinished (std::move (quit));
    quit();
    return false;
}

bool RootComponent::isViewShown() const noexcept
{
    return hostView != nullptr || musicianView != nullptr;
}

// The controls stay children throughout and are just hidden, so their text, styling and callbacks
// survive a visit to a role.
void RootComponent::setStartControlsVisible (bool shouldBeVisible)
{
    for (auto* control : std::initializer_list<juce::Component*>{
             &titleLabel, &subtitleLabel, &hostButton, &musicianButton, &hostDescription, &musicianDescription })
        control->setVisible (shouldBeVisible);
}

void RootComponent::showView (juce::Component& view)
{
    addAndMakeVisible (view);
    resized();
    repaint();
}

void RootComponent::retireView (std::unique_ptr<juce::Component> view)
{
    if (view == nullptr)
        return;

    // Unhooked first, so the view is neither drawn nor given input while it waits. The list keeps
    // ownership until the deletion.
    view->setVisible (false);
    removeChildComponent (view.get());
    retiredViews.push_back (std::move (view));

    // The message runs after the current handler has returned. The SafePointer turns null if this
    // component is destroyed first, and then nothing is done, as the list went with it.
    juce::MessageManager::callAsync (
        [safeThis = juce::Component::SafePointer<RootComponent> (this)]
        {
            if (safeThis != nullptr)
                safeThis->deleteRetiredViews();
        });
}

void RootComponent::deleteRetiredViews()
{
    // Taken out first: a view's destructor must not see the list it is being removed from.
    auto views = std::move (retiredViews);
    // A moved-from vector is valid but its contents are unspecified, so clear makes it surely
    // empty. A later queued call then finds nothing to delete, for example when showHost has
    // already emptied the list.
    retiredViews.clear();

    for (auto& view : views)
        view.reset();
}
} // namespace corvala
