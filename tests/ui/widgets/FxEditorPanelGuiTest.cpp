/*
 * Exercises FxEditorPanel, which edits a chain of effects and hands the complete chain to a
 * callback after each change. EditorRig builds the panel, records those chains and finds the
 * controls by their text or name, so a test acts on a button, row or knob and then compares the
 * last chain received with what the list and knobs show. The selected row decides which knobs
 * exist and which buttons are enabled. Most actions call the panel or a button's onClick directly
 * and take effect at once; the menu tests need the message loop. Expected ranges, labels and
 * defaults for added effects come from fxTypeCatalog.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/FxCatalog.h"
#include "support/GuiTestHelpers.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/FxEditorPanel.h"

using namespace corvala;
using tambrel::test::findChildrenOfType;
using tambrel::test::findChildWithText;
using tambrel::test::pumpUntil;

namespace
{
// Without params the effect stores no values at all, and the panel then shows the catalogue
// defaults on its knobs.
FxEffect effect (const juce::String& type, std::vector<std::pair<juce::String, float>> params = {})
{
    return { type, std::move (params) };
}

/** A panel as a channel strip opens it, recording every chain it hands out. */
struct EditorRig
{
    // The handler captures this, so a rig must stay at the address where it was built. An omitted
    // chain gives an empty editor.
    explicit EditorRig (FxSettings chain = {})
        : panel (std::make_unique<FxEditorPanel> ("Guitar", std::move (chain),
                                                  [this] (FxSettings s) { received.push_back (std::move (s)); }))
    {
    }

    juce::TextButton& button (const juce::String& text)
    {
        // Looked up afresh by its visible text, so changing a button's caption in the panel means
        // changing it in these tests.
        auto* found = findChildWithText<juce::TextButton> (*panel, text);
        EXPECT_NE (found, nullptr) << text;
        return *found;
    }

    juce::ListBox& list()
    {
        juce::ListBox* found = nullptr;
        // Searches direct children only and checks the name as well as the type, so another list
        // box in the panel would not be taken for the chain.
        for (auto* child : panel->getChildren())
            if (auto* box = dynamic_cast<juce::ListBox*> (child); box != nullptr && box->getName() == "fxChain")
                found = box;
        EXPECT_NE (found, nullptr);
        return *found;
    }

    // The label is found while hidden too, which lets tests ask for its visibility. The result is
    // null if no label has exactly this text.
    juce::Label* emptyLabel()
    {
        return findChildWithText<juce::Label> (*panel, "No effects - click \"+ Add effect\".");
    }

    // Collected anew on each call, because the set of sliders changes with the selected effect.
    // Fetch it again after selecting, moving or removing a row.
    juce::Array<juce::Slider*> knobs() { return findChildrenOfType<juce::Slider> (*panel); }

    juce::StringArray knobLabels()
    {
        juce::StringArray texts;
        for (auto* label : findChildrenOfType<juce::Label> (*panel))
            if (label != emptyLabel() && label->getText() != "Guitar" &&
                label->getText() != "Signal runs top to bottom")
                texts.add (label->getText());
        return texts;
    }

    /** Enabled states of Up, Down, Remove and Clear all. */
    std::vector<bool> buttonStates()
    {
        return { button ("Up").isEnabled(), button ("Down").isEnabled(), button ("Remove").isEnabled(),
                 button ("Clear all").isEnabled() };
    }

    juce::StringArray types (const FxSettings& chain)
    {
        juce::StringArray ids;
        for (const auto& e : chain)
            ids.add (e.type);
        return ids;
    }

    // Declared before the panel, so it exists when the panel receives its handler and is destroyed
    // after the panel.
    std::vector<FxSettings> received;
    std::unique_ptr<FxEditorPanel> panel;
};

// Finds the popup menu by comparing with a snapshot taken earlier. Null means that nothing new has
// opened yet, which lets pumpUntil poll it.
juce::Component* newDesktopComponent (const juce::Array<juce::Component*>& before)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (!before.contains (desktop.getComponent (i)))
            return desktop.getComponent (i);
    return nullptr;
}

juce::Array<juce::Component*> desktopComponents()
{
    juce::Array<juce::Component*> all;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        all.add (desktop.getComponent (i));
    return all;
}
} // namespace

TEST (FxEditorPanelGui, AnEmptyChainShowsTheEmptyTextNoKnobsAndOnlyAdd)
{
    EditorRig rig;

    EXPECT_EQ (rig.panel->getWidth(), 500);
    EXPECT_EQ (rig.panel->getHeight(), 360);
    ASSERT_NE (rig.emptyLabel(), nullptr);
    EXPECT_TRUE (rig.emptyLabel()->isVisible());
    // The empty text lies exactly over the list, so showing and hiding it moves no other control.
    EXPECT_EQ (rig.emptyLabel()->getBounds(), rig.list().getBounds());
    EXPECT_TRUE (rig.knobs().isEmpty());
    EXPECT_TRUE (rig.button ("+ Add effect").isEnabled());
    EXPECT_EQ (rig.buttonStates(), (std::vector<bool>{ false, false, false, false }));
    EXPECT_TRUE (rig.received.empty()) << "opening is not a change";
}

TEST (FxEditorPanelGui, AddingAnyCatalogueEffectSelectsItAndHandsOverAllItsParametersAtTheirDefaults)
{
    const auto& catalog = fxTypeCatalog();
    for (size_t k = 0; k < catalog.size(); ++k)
    {
        const auto& type = catalog[k];
        SCOPED_TRACE (type.id);
        // Starting with one effect shows that the new one is appended behind it and that the
        // selection moves to row 1.
        EditorRig rig ({ effect ("eq") });

        // Menu results count from 1, because a JUCE popup menu returns 0 when it is dismissed.
        // Catalogue index 0 is therefore result 1.
        rig.panel->addEffect ((int) k + 1);

        ASSERT_EQ (rig.received.size(), 1u);
        const auto& chain = rig.received.back();
        ASSERT_EQ (chain.size(), 2u);
        EXPECT_EQ (chain[0], effect ("eq")) << "the effects before it stay as they were";
        EXPECT_EQ (chain[1].type, type.id);
        // An ASSERT, since the loop below indexes both lists with the same p.
        ASSERT_EQ (chain[1].params.size(), type.params.size());
        for (size_t p = 0; p < type.params.size(); ++p)
        {
            EXPECT_EQ (chain[1].params[p].first, type.params[p].id) << "catalogue order";
            EXPECT_EQ (chain[1].params[p].second, type.params[p].defaultValue);
        }

        EXPECT_EQ (rig.list().getSelectedRow(), 1);
        EXPECT_FALSE (rig.emptyLabel()->isVisible());
        const auto knobs = rig.knobs();
        ASSERT_EQ (knobs.size(), (int) type.params.size());
        for (int p = 0; p < knobs.size(); ++p)
        {
            const auto& spec = type.params[(size_t) p];
            SCOPED_TRACE (spec.id);
            EXPECT_EQ (rig.knobLabels()[p], spec.label);
            EXPECT_EQ (knobs[p]->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
            EXPECT_EQ (knobs[p]->getTextBoxPosition(), juce::Slider::TextBoxBelow);
            EXPECT_TRUE (knobs[p]->isTextBoxEditable());
            EXPECT_FLOAT_EQ ((float) knobs[p]->getMinimum(), spec.minValue);
            EXPECT_FLOAT_EQ ((float) knobs[p]->getMaximum(), spec.maxValue);
            // An interval of zero means the knob does not snap to steps.
            EXPECT_EQ (knobs[p]->getInterval(), 0.0);
            EXPECT_FLOAT_EQ ((float) knobs[p]->getValue(), spec.defaultValue);
            // A range wider than 100 is shown in whole numbers, anything else with two decimals. A
            // range of exactly 100 still gets the decimals.
            const auto decimals = spec.maxValue - spec.minValue > 100.0f ? 0 : 2;
            EXPECT_EQ (knobs[p]->getTextFromValue (spec.defaultValue),
                       juce::String (spec.defaultValue, decimals) + spec.unit);
            // Where the catalogue gives a midpoint, half of the knob's travel must land on that
            // value. Zero means the scale has no midpoint to check.
            if (spec.skewMidPoint > 0.0f)
                EXPECT_NEAR (knobs[p]->proportionOfLengthToValue (0.5), spec.skewMidPoint, 1.0e-3);
        }
    }
}

TEST (FxEditorPanelGui, MenuResultsOutsideTheCatalogueChangeNothing)
{
    EditorRig rig;
    // A dismissed menu, a negative result and the first number past the last item. For a catalogue
    // of n effects the valid results are 1 to n.
    for (const int result : { 0, -1, (int) fxTypeCatalog().size() + 1 })
        rig.panel->addEffect (result);

    EXPECT_TRUE (rig.received.empty());
    EXPECT_EQ (rig.panel->getNumRows(), 0);
}

TEST (FxEditorPanelGui, TheAddMenuOffersTheCatalogueInOrder)
{
    const auto& catalog = fxTypeCatalog();
    // The first, the third and the last item: enough to show that the order matches and that the
    // end of the menu is reachable.
    for (const int item : { 1, 3, (int) catalog.size() })
    {
        SCOPED_TRACE (item);
        EditorRig rig;
        rig.panel->addToDesktop (0);
        rig.panel->setVisible (true);

        // Taken after the panel went on the desktop and before the menu opens; otherwise the panel
        // itself would pass for the new component.
        const auto before = desktopComponents();
        rig.panel->showAddMenu();
        juce::Component* menu = nullptr;
        // The menu appears through the message loop, so the condition stores the pointer as soon
        // as the lookup succeeds.
        ASSERT_TRUE (pumpUntil ([&] { return (menu = newDesktopComponent (before)) != nullptr; }));

        // Nothing is highlighted when the menu opens, so the first Down reaches item 1 and item
        // presses reach the wanted one.
        for (int i = 0; i < item; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

        // The choice also comes back through the message loop, not from within keyPressed.
        ASSERT_TRUE (pumpUntil ([&] { return !rig.received.empty(); }));
        ASSERT_EQ (rig.received.back().size(), 1u);
        EXPECT_EQ (rig.received.back()[0].type, catalog[(size_t) item - 1].id);
    }
}

TEST (FxEditorPanelGui, AMenuAnsweredAfterThePanelWentDoesNothing)
{
    bool called = false;
    // Built without EditorRig, so the panel can be destroyed alone while the flag its handler
    // writes to lives on.
    auto panel = std::make_unique<FxEditorPanel> ("Guitar", FxSettings{}, [&called] (FxSettings) { called = true; });
    panel->addToDesktop (0);
    panel->setVisible (true);

    const auto before = desktopComponents();
    panel->showAddMenu();
    juce::Component* menu = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return (menu = newDesktopComponent (before)) != nullptr; }));
    // Highlights a real item, so that Return is a valid choice and not a dismissal, which would do
    // nothing anyway.
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));

    // The panel goes while its menu is still open. The answer that follows must not touch the
    // destroyed panel.
    panel.reset();
    juce::Component::SafePointer<juce::Component> menuWatch (menu);
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The menu's disappearance shows that Return was handled. The short pump after it gives a
    // callback that is still queued time to run before called is checked.
    EXPECT_TRUE (pumpUntil ([&] { return menuWatch == nullptr; }));
    tambrel::test::pumpFor (50);
    EXPECT_FALSE (called);
}

TEST (FxEditorPanelGui, UpAndDownSwapWithTheNeighbourAndStopAtTheEnds)
{
    EditorRig rig ({ effect ("lowcut"), effect ("eq"), effect ("reverb") });
    EXPECT_EQ (rig.list().getSelectedRow(), 0) << "the first effect is selected on opening";
    EXPECT_EQ (rig.buttonStates(), (std::vector<bool>{ false, true, true, true }));

    // Called directly, because the Up button is disabled on the first row. This tests the limit
    // inside moveSelected itself.
    rig.panel->moveSelected (-1);
    EXPECT_TRUE (rig.received.empty()) << "nothing above the first row";

    rig.button ("Down").onClick();
    ASSERT_EQ (rig.received.size(), 1u);
    EXPECT_EQ (rig.types (rig.received.back()), juce::StringArray ("eq", "lowcut", "reverb"));
    // The selection moves along with the effect: lowcut was in row 0, is now in row 1 and stays
    // selected. Pressing Down again therefore moves the same effect on to row 2.
    EXPECT_EQ (rig.list().getSelectedRow(), 1);
    EXPECT_EQ (rig.knobLabels(), juce::StringArray ("Frequency")) << "the knobs follow the moved effect";

    rig.button ("Down").onClick();
    EXPECT_EQ (rig.types (rig.received.back()), juce::StringArray ("eq", "reverb", "lowcut"));
    EXPECT_EQ (rig.buttonStates(), (std::vector<bool>{ true, false, true, true }));
    rig.panel->moveSelected (+1);
    // The count is still 2, from the two Down clicks, so a move that cannot happen hands nothing
    // over.
    EXPECT_EQ (rig.received.size(), 2u) << "nothing below the last row";

    rig.button ("Up").onClick();
    EXPECT_EQ (rig.types (rig.received.back()), juce::StringArray ("eq", "lowcut", "reverb"));
    EXPECT_EQ (rig.list().getSelectedRow(), 1);
}

TEST (FxEditorPanelGui, SelectingARowShowsThatEffectsStoredValuesOrDefaults)
{
    // The delay stores time and mix but not feedback, so one selection shows both stored values
    // and a default.
    EditorRig rig ({ effect ("eq", { { "mid", 4.5f } }), effect ("delay", { { "time", 500.0f }, { "mix", 0.8f } }) });

    rig.list().selectRow (1);
    EXPECT_EQ (rig.knobLabels(), juce::StringArray ("Time", "Feedback", "Mix"));
    const auto knobs = rig.knobs();
    ASSERT_EQ (knobs.size(), 3);
    EXPECT_FLOAT_EQ ((float) knobs[0]->getValue(), 500.0f);
    EXPECT_FLOAT_EQ ((float) knobs[1]->getValue(), 0.35f) << "a missing value shows its default";
    EXPECT_FLOAT_EQ ((float) knobs[2]->getValue(), 0.8f);
    EXPECT_EQ (rig.buttonStates(), (std::vector<bool>{ true, false, true, true }));

    rig.list().selectRow (0);
    EXPECT_EQ (rig.knobLabels(), juce::StringArray ("Low", "Mid", "High"));
    EXPECT_FLOAT_EQ ((float) rig.knobs()[1]->getValue(), 4.5f);
    EXPECT_TRUE (rig.received.empty()) << "selecting changes nothing";
}

TEST (FxEditorPanelGui, AKnobTurnHandsOverTheWholeChainWithTheNewValueAtOnce)
{
    // Release is stored before threshold, the reverse of their knob order. The comparison below
    // would fail if the panel sorted the values while replacing one.
    const FxSettings chain{ effect ("gate"), effect ("comp", { { "release", 300.0f }, { "threshold", -30.0f } }),
                            effect ("reverb") };
    EditorRig rig (chain);
    rig.list().selectRow (1);
    auto knobs = rig.knobs();
    ASSERT_EQ (knobs.size(), 5);
    EXPECT_FLOAT_EQ ((float) knobs[0]->getValue(), -30.0f);
    EXPECT_FLOAT_EQ ((float) knobs[4]->getValue(), 0.0f);

    // A value the effect had: replaced where it is stored.
    knobs[0]->setValue (-24.0, juce::sendNotificationSync);
    ASSERT_EQ (rig.received.size(), 1u) << "no waiting for the box to close";
    // expected is carried through all three changes, so each comparison also confirms that the
    // earlier changes are still in the chain.
    auto expected = chain;
    expected[1].params = { { "release", 300.0f }, { "threshold", -24.0f } };
    EXPECT_EQ (rig.received.back(), expected);

    // A value it lacked: appended, the rest of the chain untouched.
    knobs[4]->setValue (6.0, juce::sendNotificationSync);
    ASSERT_EQ (rig.received.size(), 2u);
    expected[1].params.emplace_back ("makeup", 6.0f);
    EXPECT_EQ (rig.received.back(), expected);

    // Typing into the value box is a change too.
    knobs[1]->setValue (knobs[1]->getValueFromText ("8"), juce::sendNotificationSync);
    // Ratio lands behind makeup although its knob comes earlier: missing values are added in the
    // order they are first changed.
    expected[1].params.emplace_back ("ratio", 8.0f);
    EXPECT_EQ (rig.received.back(), expected);
}

TEST (FxEditorPanelGui, RemovingSelectsTheNextRowAndTheKnobsFollowIt)
{
    struct Case
    {
        const char* label;
        int selectedRow;
        juce::StringArray remaining;
        int newSelection;
        juce::StringArray knobs;
    };
    // The selection keeps its row number where it can. Removing row 1 of three moves reverb up
    // into row 1, which stays selected. Removing row 2 leaves two rows, so the selection falls
    // back to row 1.
    const Case cases[] = {
        { "first", 0, { "eq", "reverb" }, 0, { "Low", "Mid", "High" } },
        { "middle", 1, { "lowcut", "reverb" }, 1, { "Room", "Damping", "Width", "Mix" } },
        { "last", 2, { "lowcut", "eq" }, 1, { "Low", "Mid", "High" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EditorRig rig ({ effect ("lowcut"), effect ("eq"), effect ("reverb") });
        rig.list().selectRow (c.selectedRow);

        rig.button ("Remove").onClick();
        ASSERT_EQ (rig.received.size(), 1u);
        EXPECT_EQ (rig.types (rig.received.back()), c.remaining);
        EXPECT_EQ (rig.list().getSelectedRow(), c.newSelection);
        EXPECT_EQ (rig.knobLabels(), c.knobs);
    }
}

TEST (FxEditorPanelGui, RemovingTheOnlyEffectOrClearingLeavesAnEmptyChainAndNoKnobs)
{
    // The string serves as both the button text and the trace label; with a single effect both
    // actions must end in the same state.
    for (const juce::String action : { "Remove", "Clear all" })
    {
        SCOPED_TRACE (action);
        EditorRig rig ({ effect ("chorus") });
        // Makes sure there were knobs to lose, or the empty checks below would prove nothing.
        ASSERT_EQ (rig.knobs().size(), 5);

        rig.button (action).onClick();
        ASSERT_EQ (rig.received.size(), 1u);
        EXPECT_TRUE (rig.received.back().empty());
        EXPECT_TRUE (rig.knobs().isEmpty());
        EXPECT_TRUE (rig.knobLabels().isEmpty());
        EXPECT_TRUE (rig.emptyLabel()->isVisible());
        // -1 is JUCE's value for no selected row.
        EXPECT_EQ (rig.list().getSelectedRow(), -1);
        EXPECT_EQ (rig.buttonStates(), (std::vector<bool>{ false, false, false, false }));
    }

    EditorRig several ({ effect ("chorus"), effect ("lowcut"), effect ("limiter") });
    several.list().selectRow (1);
    several.button ("Clear all").onClick();
    // Clearing three effects counts as one change and hands over one empty chain, not one chain
    // per effect.
    ASSERT_EQ (several.received.size(), 1u);
    EXPECT_TRUE (several.received.back().empty());
    EXPECT_EQ (several.buttonStates(), (std::vector<bool>{ false, false, false, false }));
}

TEST (FxEditorPanelGui, AnUnknownEffectIsKeptListedWithoutKnobsAndCanBeMovedAndRemoved)
{
    // A type that the catalogue does not know, with a stored value of its own. The panel has no
    // range or label for it, so it can only carry the entry along.
    const auto unknown = effect ("wah", { { "sweep", 0.7f } });
    EditorRig rig ({ unknown, effect ("eq") });

    EXPECT_EQ (rig.list().getSelectedRow(), 0);
    EXPECT_TRUE (rig.knobs().isEmpty());
    EXPECT_EQ (rig.buttonStates(), (std::vector<bool>{ false, true, true, true }));

    rig.button ("Down").onClick();
    ASSERT_EQ (rig.received.size(), 1u);
    EXPECT_EQ (rig.received.back(), (FxSettings{ effect ("eq"), unknown })) << "handed on unchanged";
    // The selection followed the unknown effect to row 1, so there are still no knobs, although an
    // equalizer now sits in row 0.
    EXPECT_TRUE (rig.knobs().isEmpty());

    rig.list().selectRow (0);
    // Changing the equalizer hands over the whole chain again, which would expose an editor that
    // rebuilt or dropped the entry it cannot edit.
    rig.knobs()[0]->setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (rig.received.back()[1], unknown);

    rig.list().selectRow (1);
    rig.button ("Remove").onClick();
    EXPECT_EQ (rig.types (rig.received.back()), juce::StringArray ("eq"));
    EXPECT_EQ (rig.knobLabels(), juce::StringArray ("Low", "Mid", "High"));
}

TEST (FxEditorPanelGui, RowsShowTheirNumberAndNameAndTheSelectionTint)
{
    EditorRig rig ({ effect ("eq"), effect ("wah") });

    // Paints one row into an image of its own, over a known background, so a pixel the row leaves
    // alone keeps exactly that colour.
    const auto paintRow = [&rig] (int row, bool selected)
    {
        juce::Image image (juce::Image::ARGB, 200, 24, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff10131a));
        rig.panel->paintListBoxItem (row, g, 200, 24, selected);
        return image;
    };
    // Counts bright pixels as text in the columns from x0 up to but not including x1. Neither the
    // background nor the tint is bright enough to count.
    const auto inkIn = [] (const juce::Image& image, int x0, int x1)
    {
        int count = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                count += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
        return count;
    };

    const auto selected = paintRow (0, true);
    // The pixel near the right edge lies clear of the text and shows the tint alone: 45 percent of
    // the blue over the background. The tolerance of 2 absorbs rounding in the blend.
    EXPECT_TRUE (
        tambrel::test::coloursNear (selected.getPixelAt (190, 2),
                                    juce::Colour (0xff10131a).interpolatedWith (juce::Colour (0xff2b6cb8), 0.45f), 2));
    const auto plain = paintRow (0, false);
    EXPECT_EQ (plain.getPixelAt (190, 2), juce::Colour (0xff10131a));
    EXPECT_EQ (inkIn (plain, 0, 8), 0) << "text starts at x 8";
    EXPECT_GT (inkIn (plain, 8, 100), 0);

    // "1.  Equalizer" is longer than "2.  wah": the raw id is drawn, not the label of a known type.
    EXPECT_GT (inkIn (plain, 60, 200), 0);
    EXPECT_EQ (inkIn (paintRow (1, false), 60, 200), 0);
    EXPECT_GT (inkIn (paintRow (1, false), 8, 60), 0);

    // A JUCE list box may ask for rows beyond the last one to fill its height. Row 5 does not
    // exist in a chain of two, and even the selected flag must not tint it.
    const auto outside = paintRow (5, true);
    EXPECT_EQ (outside.getPixelAt (190, 2), juce::Colour (0xff10131a)) << "rows past the chain paint nothing";
}

TEST (FxEditorPanelGui, LayoutPlacesTheRowsListAndKnobColumns)
{
    EditorRig rig ({ effect ("comp") });
    auto& panel = *rig.panel;

    // The panel is 500 wide with a margin of 10, so the right-hand controls end at 490: Remove
    // runs from 420 to 490, Down ends at 416 and Up at 360, each with a gap of 4.
    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
        { &rig.button ("Clear all"), { 418, 9, 72, 20 } },
        { findChildWithText<juce::Label> (panel, "Guitar"), { 10, 8, 408, 22 } },
        { &rig.button ("+ Add effect"), { 10, 34, 110, 26 } },
        { findChildWithText<juce::Label> (panel, "Signal runs top to bottom"), { 128, 34, 170, 26 } },
        { &rig.button ("Remove"), { 420, 34, 70, 26 } },
        { &rig.button ("Down"), { 364, 34, 52, 26 } },
        { &rig.button ("Up"), { 316, 34, 44, 26 } },
        { &rig.list(), { 10, 66, 480, 130 } },
        { rig.emptyLabel(), { 10, 66, 480, 130 } },
    };
    for (const auto& [component, bounds] : expected)
    {
        ASSERT_NE (component, nullptr);
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();
    }

    // Five knobs share the 480 x 148 area below the list: columns of 96, each label 16 high.
    const auto knobs = rig.knobs();
    ASSERT_EQ (knobs.size(), 5);
    for (int i = 0; i < knobs.size(); ++i)
    {
        SCOPED_TRACE (i);
        // Each column is inset by 2 on both sides: 10 + 2 gives 12, and 96 - 4 gives 92. The
        // labels take 204 to 220, and the knobs fill the rest down to 352.
        EXPECT_EQ (knobs[i]->getBounds(), juce::Rectangle<int> (12 + 96 * i, 220, 92, 132));
        auto* label = findChildWithText<juce::Label> (panel, rig.knobLabels()[i]);
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (12 + 96 * i, 204, 92, 16));
    }

    // Too narrow for a column: the knobs collapse instead of overlapping.
    panel.setSize (40, 360);
    for (auto* knob : rig.knobs())
        EXPECT_EQ (knob->getWidth(), 0);
}
