/*
 * Checks a ChannelStrip from its owner's side: the values it reports, the colours of its buttons,
 * its effect editor and its layout. The strip takes the effect chain from getFx and hands edits
 * back through setFx; in most editor tests WiredStrip plays the owner and keeps the chain. The
 * editor opens in a call-out box on the desktop, outside the strip, so the tests find it by
 * searching there. Such a box closes asynchronously, so a test that opened one waits until it is
 * gone, or a later test would count it.
 */
#include <gtest/gtest.h>

#include "dsp/FxCatalog.h"
#include "support/GuiTestHelpers.h"
#include "support/WidgetTestHelpers.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/widgets/ChannelStrip.h"
#include "ui/widgets/FxEditorPanel.h"

using namespace corvala;
using tambrel::test::clickAndWait;
using tambrel::test::coloursNear;
using tambrel::test::pumpUntil;

namespace
{
const juce::Colour red (palette::error);

/** A strip wired to a chain held here, recording what it reports. */
struct WiredStrip
{
    // The callbacks hold this object's address, so a WiredStrip has to stay where it was made.
    WiredStrip()
    {
        strip->getFx = [this] { return chain; };
        // The chain is stored first, so a getFx call after this one returns the edited chain. The
        // size and the button colour are noted at the moment of the call, which lets a test check
        // the order of events.
        strip->setFx = [this] (const FxSettings& edited)
        {
            chain = edited;
            chainSizesSeen.add ((int) edited.size());
            fxButtonColourSeen.add (strip->fxButton.findColour (juce::TextButton::buttonColourId));
        };
        strip->fxButton.setVisible (true);
        strip->setBounds (0, 0, 600, 36);
    }

    FxSettings chain;
    juce::Array<int> chainSizesSeen;
    juce::Array<juce::Colour> fxButtonColourSeen;
    // Declared last so that it is destroyed first: its callbacks use the members above.
    std::unique_ptr<ChannelStrip> strip = std::make_unique<ChannelStrip> ("Drums");
};

/** The effect editors open in call-out boxes on the desktop. */
juce::Array<juce::CallOutBox*> openEditorBoxes()
{
    // Any visible call-out box counts, whatever it holds, and a hidden one counts as closed even
    // if it still exists. The pointers are borrowed and may dangle once the message loop has run.
    juce::Array<juce::CallOutBox*> boxes;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)); box != nullptr && box->isVisible())
            boxes.add (box);
    return boxes;
}

// Gives nullptr for a missing box, for an empty one and for one whose first child is something
// else, so callers check the result before they use it.
FxEditorPanel* editorIn (juce::CallOutBox* box)
{
    return box != nullptr && box->getNumChildComponents() > 0
               ? dynamic_cast<FxEditorPanel*> (box->getChildComponent (0))
               : nullptr;
}

/** The fill LookAndFeel_V4 gives a text button without keyboard focus. */
juce::Colour unfocusedButtonFill (juce::Colour colour)
{
    return colour.withMultipliedSaturation (0.9f);
}
} // namespace

TEST (ChannelStripGui, StartsAtZeroDecibelsWithOnlyTheAlwaysShownControls)
{
    ChannelStrip strip ("My Instrument");
    EXPECT_EQ (strip.nameLabel.getText(), "My Instrument");
    EXPECT_EQ (strip.gainSlider.getValue(), 0.0);
    EXPECT_EQ (strip.gainSlider.getMinimum(), -40.0);
    EXPECT_EQ (strip.gainSlider.getMaximum(), 12.0);
    EXPECT_EQ (strip.gainSlider.getInterval(), 0.1);
    EXPECT_EQ (strip.gainSlider.getTextValueSuffix(), " dB");
    EXPECT_TRUE (strip.gainSlider.isTextBoxEditable());
    EXPECT_EQ (strip.gainSlider.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ (strip.gainSlider.getTextBoxWidth(), 58);
    EXPECT_EQ (strip.gainSlider.getTextBoxHeight(), 20);
    EXPECT_FALSE (strip.muteButton.getToggleState());
    EXPECT_TRUE (strip.muteButton.getClickingTogglesState());
    EXPECT_EQ (strip.fxButton.getTooltip(), "Equalizer + effects (applied live - recordings stay raw)");
    EXPECT_EQ (strip.micButton.getTooltip(), "Keep this input out of recordings and the VRChat stream");
    EXPECT_EQ (strip.infoLabel.findColour (juce::Label::textColourId), juce::Colour (palette::muted));
    EXPECT_EQ (strip.infoLabel.getJustificationType(), juce::Justification (juce::Justification::centredRight));

    // isVisible reads the component's own flag, so this works although the strip is never put on
    // screen.
    for (auto* visible : std::initializer_list<juce::Component*>{ &strip.nameLabel, &strip.infoLabel, &strip.gainSlider,
                                                                  &strip.meter, &strip.muteButton })
        EXPECT_TRUE (visible->isVisible());
    EXPECT_FALSE (strip.fxButton.isVisible());
    EXPECT_FALSE (strip.micButton.isVisible());
    // The two hidden buttons are already children of the strip, so an owner only has to make them
    // visible.
    EXPECT_EQ (strip.fxButton.getParentComponent(), &strip);
    EXPECT_EQ (strip.micButton.getParentComponent(), &strip);

    strip.setName ("Guitar");
    EXPECT_EQ (strip.nameLabel.getText(), "Guitar");
    EXPECT_EQ (strip.getName(), "") << "the component's own name is left alone";
}

TEST (ChannelStripGui, UserChangesReachTheCallbacks)
{
    ChannelStrip strip ("Bass");
    juce::Array<float> gains;
    juce::Array<bool> mutes;
    strip.onGain = [&] (float dB) { gains.add (dB); };
    strip.onMute = [&] (bool muted) { mutes.add (muted); };

    // The slider's ends, and a value off the 0.1 grid, as the user would drag them.
    for (const double value : { -100.0, 3.04, 40.0 })
        strip.gainSlider.setValue (value, juce::sendNotificationSync);
    ASSERT_EQ (gains.size(), 3);
    EXPECT_FLOAT_EQ (gains[0], -40.0f);
    EXPECT_NEAR (gains[1], 3.0f, 1.0e-4f);
    EXPECT_FLOAT_EQ (gains[2], 12.0f);

    clickAndWait (strip.muteButton);
    clickAndWait (strip.muteButton);
    EXPECT_EQ (mutes, juce::Array<bool> ({ true, false }));

    // The owner sets values without notification: nothing is reported back.
    strip.gainSlider.setValue (-6.0, juce::dontSendNotification);
    strip.muteButton.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (gains.size(), 3);
    EXPECT_EQ (mutes.size(), 2);
}

TEST (ChannelStripGui, MicTurnsRedBeforeTheOwnerIsTold)
{
    ChannelStrip strip ("My Instrument");
    strip.micButton.setVisible (true);
    strip.setBounds (0, 0, 600, 36);

    juce::Array<bool> reported;
    juce::Array<juce::Colour> colourWhenTold;
    // The colour is read inside the callback, because afterwards there would be no telling whether
    // it changed before or after the owner was told.
    strip.onCaptureMute = [&] (bool keepOut)
    {
        reported.add (keepOut);
        colourWhenTold.add (strip.micButton.findColour (juce::TextButton::buttonColourId));
    };

    clickAndWait (strip.micButton);
    EXPECT_EQ (reported, juce::Array<bool> ({ true }));
    EXPECT_EQ (colourWhenTold, juce::Array<juce::Colour> ({ red }));
    // The button now counts as toggled on and is drawn with this colour id, so the red has to be
    // set here as well as on buttonColourId.
    EXPECT_EQ (strip.micButton.findColour (juce::TextButton::buttonOnColourId), red);
    clickAndWait (strip.micButton);
    EXPECT_EQ (reported, juce::Array<bool> ({ true, false }));
    EXPECT_EQ (strip.micButton.findColour (juce::TextButton::buttonColourId), juce::Colour (palette::field));
}

TEST (ChannelStripGui, MicIsDrawnRedWhileOnAndDarkWhileOff)
{
    // The owner sets the toggle from its setting, then asks for the colours.
    for (const bool on : { true, false })
    {
        SCOPED_TRACE (on ? "on" : "off");
        ChannelStrip strip ("My Instrument");
        strip.micButton.setVisible (true);
        strip.setBounds (0, 0, 600, 36);
        // Setting the toggle this way reports nothing, which is why the colours are asked for
        // separately on the next line.
        strip.micButton.setToggleState (on, juce::dontSendNotification);
        strip.updateCaptureButton();

        const auto mic = strip.micButton.getBounds();
        const auto image = tambrel::test::renderOver (strip, juce::Colour (palette::background));
        // Four pixels in from the left at mid-height, away from the button's centred text.
        EXPECT_TRUE (coloursNear (image.getPixelAt (mic.getX() + 4, mic.getCentreY()),
                                  unfocusedButtonFill (on ? red : juce::Colour (palette::field)), 2));
    }
}

TEST (ChannelStripGui, FxButtonShowsWhetherTheChainHasEffects)
{
    struct Case
    {
        const char* label;
        bool hasGetFx;
        int effects;
        juce::uint32 button;
        juce::uint32 text;
    };
    // A strip without getFx has to look the same as one with an empty chain, and the number of
    // effects makes no difference once there is one.
    const Case cases[] = {
        { "no chain callback", false, 0, palette::field, palette::text },
        { "empty chain", true, 0, palette::field, palette::text },
        { "one effect", true, 1, palette::accent, palette::background },
        { "three effects", true, 3, palette::accent, palette::background },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ChannelStrip strip ("Keys");
        // The parentheses matter: they ask for this many copies of the default effect, and zero
        // gives an empty chain.
        FxSettings chain (std::size_t (c.effects), makeDefaultFxEffect (fxTypeCatalog().front().id));
        if (c.hasGetFx)
            strip.getFx = [chain] { return chain; };
        strip.updateFxButton();
        EXPECT_EQ (strip.fxButton.findColour (juce::TextButton::buttonColourId), juce::Colour (c.button));
        EXPECT_EQ (strip.fxButton.findColour (juce::TextButton::textColourOffId), juce::Colour (c.text));
    }
}

TEST (ChannelStripGui, NoEditorOpensWithoutBothChainCallbacks)
{
    // Each pass installs exactly one of the two callbacks. The editor needs getFx for the chain it
    // opens on and setFx to hand back the edits.
    for (const bool withGet : { false, true })
    {
        SCOPED_TRACE (withGet ? "only getFx" : "only setFx");
        ChannelStrip strip ("Vocals");
        if (withGet)
            strip.getFx = [] { return FxSettings(); };
        else
            strip.setFx = [] (const FxSettings&) {};
        strip.showFxEditor();
        EXPECT_TRUE (openEditorBoxes().isEmpty());
    }
}

TEST (ChannelStripGui, EditorEditsReachTheOwnerAndRecolourTheButtonAfterEveryChange)
{
    WiredStrip wired;
    // The chain is set behind the strip's back, so the button has to be told to look again.
    // Starting with one effect makes it accent coloured before the first edit.
    wired.chain = { makeDefaultFxEffect (fxTypeCatalog().front().id) };
    wired.strip->updateFxButton();

    wired.strip->showFxEditor();
    const auto boxes = openEditorBoxes();
    ASSERT_EQ (boxes.size(), 1);
    auto* editor = editorIn (boxes[0]);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getNumRows(), 1) << "opened on the strip's chain";

    // The argument counts from 1: 2 adds the second catalogue entry, at index 1, to the end of the
    // chain.
    editor->addEffect (2);
    EXPECT_EQ (wired.chain.size(), 2u);
    EXPECT_EQ (wired.chain[1].type, fxTypeCatalog()[1].id);

    // The chain shrinks from two effects to one and then to none. The second call relies on the
    // editor still having a row selected after the first removal.
    editor->removeSelected();
    editor->removeSelected();
    EXPECT_TRUE (wired.chain.empty());
    EXPECT_EQ (wired.chainSizesSeen, juce::Array<int> ({ 2, 1, 0 }));

    // The button follows each change while the box is still open; the owner sees the colour of
    // the chain before its change, then the strip recolours.
    const auto accent = juce::Colour (palette::accent);
    // Before the three edits the chain held 1, 2 and 1 effects, never none, so the owner sees the
    // accent each time. Only the recolouring after the last edit shows the empty chain.
    EXPECT_EQ (wired.fxButtonColourSeen, juce::Array<juce::Colour> ({ accent, accent, accent }));
    EXPECT_EQ (wired.strip->fxButton.findColour (juce::TextButton::buttonColourId), juce::Colour (palette::field));
    EXPECT_EQ (wired.strip->fxButton.findColour (juce::TextButton::textColourOffId), juce::Colour (palette::text));

    boxes[0]->dismiss();
    EXPECT_TRUE (pumpUntil ([] { return openEditorBoxes().isEmpty(); }));
}

TEST (ChannelStripGui, DeletingTheStripClosesItsEditorAndLateEditsGoNowhere)
{
    WiredStrip wired;
    int setCalls = 0;
    // Replaces the callback from WiredStrip with a plain counter, so that any edit reaching the
    // owner is noticed.
    wired.strip->setFx = [&] (const FxSettings&) { ++setCalls; };
    wired.strip->showFxEditor();
    const auto boxes = openEditorBoxes();
    ASSERT_EQ (boxes.size(), 1);
    // Turns null by itself when the editor is deleted, so the test can tell a live editor from a
    // dead one after the strip is gone.
    juce::Component::SafePointer<FxEditorPanel> editor (editorIn (boxes[0]));
    ASSERT_NE (editor, nullptr);

    wired.strip.reset();
    // The box closes asynchronously; an edit arriving before then must not touch the dead strip.
    ASSERT_NE (editor, nullptr);
    editor->addEffect (1);
    EXPECT_EQ (setCalls, 0);

    // Both conditions are needed, since a box that is merely hidden already drops out of
    // openEditorBoxes while its editor may still exist.
    EXPECT_TRUE (pumpUntil ([&] { return editor == nullptr && openEditorBoxes().isEmpty(); }));
}

TEST (ChannelStripGui, LayoutTakesSlicesFromBothEdges)
{
    struct Case
    {
        const char* label;
        int width;
        bool fx, mic;
        juce::Rectangle<int> name, mute, micBox, fxBox, meter, info, gain;
    };
    // The name takes a third of the width, at most 140. From the right come mute, MIC, FX, meter
    // and info, each followed by a gap of 4, and the slider gets the rest. In the first case mute
    // starts at 570, the meter covers 496 to 566 and info 428 to 492, which leaves the slider 140
    // to 424, or 284 wide. At 300 wide the info label gets only the 10 pixels left between 100 and
    // 110.
    const Case cases[] = {
        { "plain, 600 wide",
          600,
          false,
          false,
          { 0, 0, 140, 36 },
          { 570, 3, 30, 30 },
          {},
          {},
          { 496, 7, 70, 22 },
          { 428, 0, 64, 36 },
          { 140, 1, 284, 34 } },
        { "FX and MIC, 600 wide",
          600,
          true,
          true,
          { 0, 0, 140, 36 },
          { 570, 3, 30, 30 },
          { 526, 4, 40, 28 },
          { 488, 4, 34, 28 },
          { 414, 7, 70, 22 },
          { 346, 0, 64, 36 },
          { 140, 1, 202, 34 } },
        // 300 wide: the name gets a third and the slider nothing.
        { "FX and MIC, 300 wide",
          300,
          true,
          true,
          { 0, 0, 100, 36 },
          { 270, 3, 30, 30 },
          { 226, 4, 40, 28 },
          { 188, 4, 34, 28 },
          { 114, 7, 70, 22 },
          { 100, 0, 10, 36 },
          { 100, 1, 0, 34 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ChannelStrip strip ("Drums");
        // Visibility is set before the bounds because the layout runs when the size changes, and a
        // hidden button takes no space in it.
        strip.fxButton.setVisible (c.fx);
        strip.micButton.setVisible (c.mic);
        strip.setBounds (0, 0, c.width, 36);
        EXPECT_EQ (strip.nameLabel.getBounds(), c.name);
        EXPECT_EQ (strip.muteButton.getBounds(), c.mute);
        // The bounds of a hidden button aren't compared, so its empty rectangle in the table only
        // fills the place.
        if (c.mic)
            EXPECT_EQ (strip.micButton.getBounds(), c.micBox);
        if (c.fx)
            EXPECT_EQ (strip.fxButton.getBounds(), c.fxBox);
        EXPECT_EQ (strip.meter.getBounds(), c.meter);
        EXPECT_EQ (strip.infoLabel.getBounds(), c.info);
        EXPECT_EQ (strip.gainSlider.getBounds(), c.gain);
    }
}
