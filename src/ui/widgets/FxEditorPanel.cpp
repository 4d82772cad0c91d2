/*
 * Edits an effect chain with the settings vector as the one model from which rows, knobs and
 * button states are derived. An edit changes settings first, then makes the list recount, then
 * moves the selection and hands the chain to onChange. A changed selection comes back through
 * selectedRowsChanged, which rebuilds the knobs. Each knob remembers the index of its effect, so
 * the knobs have to be rebuilt whenever another effect takes the selected place.
 */
#include "ui/widgets/FxEditorPanel.h"

#include "dsp/FxCatalog.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
namespace
{
void styleLabel (juce::Label& label, const juce::String& text, float fontHeight, juce::uint32 colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (fontHeight));
    label.setColour (juce::Label::textColourId, juce::Colour (colour));
}
} // namespace

FxEditorPanel::FxEditorPanel (juce::String title, FxSettings settingsToEdit, std::function<void (FxSettings)> changed)
    : onChange (std::move (changed)), settings (std::move (settingsToEdit))
{
    styleLabel (titleLabel, title, 14.5f, palette::text);
    addAndMakeVisible (titleLabel);
    styleLabel (hintLabel, "Signal runs top to bottom", 11.5f, palette::muted);
    addAndMakeVisible (hintLabel);

    addButton.onClick = [this] { showAddMenu(); };
    upButton.onClick = [this] { moveSelected (-1); };
    downButton.onClick = [this] { moveSelected (+1); };
    removeButton.onClick = [this] { removeSelected(); };
    clearButton.onClick = [this] { clearAll(); };
    for (auto* button : { &addButton, &upButton, &downButton, &removeButton, &clearButton })
        addAndMakeVisible (button);

    chainList.setModel (this);
    chainList.setRowHeight (24);
    chainList.setColour (juce::ListBox::backgroundColourId, juce::Colour (palette::field));
    chainList.setColour (juce::ListBox::outlineColourId, juce::Colour (palette::outline));
    chainList.setOutlineThickness (1);
    addAndMakeVisible (chainList);

    styleLabel (emptyLabel, "No effects - click \"+ Add effect\".", 12.5f, palette::muted);
    emptyLabel.setJustificationType (juce::Justification::centred);
    addChildComponent (emptyLabel);

    // Runs resized at once, so the child components are set up before it and knobArea is known
    // before the first knobs are built.
    setSize (500, 360);

    if (!settings.empty())
        chainList.selectRow (0);

    // An empty chain selects no row and so triggers no callback; this call still brings up the
    // empty label.
    rebuildParams();
    updateButtons();
}

FxEditorPanel::~FxEditorPanel()
{
    // Detaches the list while the panel is still whole, so its teardown cannot ask this model for
    // rows.
    chainList.setModel (nullptr);
}

int FxEditorPanel::getNumRows()
{
    return (int) settings.size();
}

void FxEditorPanel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list can ask to paint a row beyond the end of the chain.
    if (!juce::isPositiveAndBelow (row, (int) settings.size()))
        return;

    if (selected)
        g.fillAll (juce::Colour (palette::selection).withAlpha (0.45f));

    const auto& type = settings[(size_t) row].type;
    const auto* spec = findFxType (type);
    g.setColour (juce::Colour (palette::text));
    g.setFont (juce::Font (13.5f));
    // Rows are numbered from 1, and a type the catalogue does not know is shown by its raw id.
    g.drawText (juce::String (row + 1) + ".  " + (spec != nullptr ? spec->label : type), 8, 0, width - 16, height,
                juce::Justification::centredLeft, true);
}

void FxEditorPanel::selectedRowsChanged (int)
{
    rebuildParams();
    updateButtons();
}

void FxEditorPanel::showAddMenu()
{
    juce::PopupMenu menu;
    // Item ids start at 1 because a dismissed menu answers 0; item 3 is therefore catalogue index
    // 2.
    int itemId = 1;
    for (const auto& type : fxTypeCatalog())
        menu.addItem (itemId++, type.label);

    // The box holding this panel may close while the menu is open.
    juce::Component::SafePointer<FxEditorPanel> safeThis (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (addButton),
                        [safeThis] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->addEffect (result);
                        });
}

void FxEditorPanel::addEffect (int menuResult)
{
    const auto& catalog = fxTypeCatalog();
    if (menuResult <= 0 || menuResult > (int) catalog.size())
        return;

    settings.push_back (makeDefaultFxEffect (catalog[(size_t) menuResult - 1].id));
    // The list accepts only rows it has counted, so it must see the new size before the new row
    // can be selected. That selection is a change, so selectedRowsChanged builds the new effect's
    // knobs.
    refreshList();
    chainList.selectRow ((int) settings.size() - 1);
    notifyChanged();
    updateButtons();
}

void FxEditorPanel::moveSelected (int delta)
{
    const auto count = (int) settings.size();
    const auto index = chainList.getSelectedRow();
    // Both places must exist: in a chain of three, row 0 cannot go up to -1 and row 2 cannot go
    // down to 3. With no selection the index is -1 and nothing happens.
    if (!juce::isPositiveAndBelow (index, count) || !juce::isPositiveAndBelow (index + delta, count))
        return;

    std::swap (settings[(size_t) index], settings[(size_t) (index + delta)]);
    refreshList();
    // The selection follows the moved effect. As the row number changes, the callback rebuilds the
    // knobs with the new index, and later knob edits reach the right effect.
    chainList.selectRow (index + delta);
    chainList.repaint();
    notifyChanged();
}

void FxEditorPanel::removeSelected()
{
    const auto index = chainList.getSelectedRow();
    if (!juce::isPositiveAndBelow (index, (int) settings.size()))
        return;

    settings.erase (settings.begin() + index);
    refreshList();

    // The selection stays in place or falls back to the new last row. Of three effects, removing
    // row 1 selects row 1 again, and removing row 2 selects row 1.
    if (!settings.empty())
        chainList.selectRow (juce::jmin (index, (int) settings.size() - 1));

    // The selected row may keep its index while its effect changed: the knobs must follow.
    rebuildParams();
    notifyChanged();
    updateButtons();
}

void FxEditorPanel::clearAll()
{
    settings.clear();
    refreshList();
    chainList.deselectAllRows();
    // Needed even if no row was selected, since then no selection callback would show the empty
    // label.
    rebuildParams();
    notifyChanged();
    updateButtons();
}

void FxEditorPanel::updateButtons()
{
    const auto selected = chainList.getSelectedRow();
    const auto count = (int) settings.size();
    // With three effects, row 0 can only go down and row 2 only up; without a selection the row is
    // -1 and Up, Down and Remove are all off.
    upButton.setEnabled (selected > 0 && selected < count);
    downButton.setEnabled (selected >= 0 && selected < count - 1);
    removeButton.setEnabled (selected >= 0 && selected < count);
    clearButton.setEnabled (count > 0);
}

// Deletes all knobs and builds those of the selected effect; no selection or an unknown type
// leaves none. It must not run from inside a knob's onValueChange, because it would delete the
// slider that is calling.
void FxEditorPanel::rebuildParams()
{
    knobs.clear();
    knobLabels.clear();

    const auto selected = chainList.getSelectedRow();
    if (juce::isPositiveAndBelow (selected, (int) settings.size()))
        if (const auto* type = findFxType (settings[(size_t) selected].type))
            for (const auto& param : type->params)
                addKnob (selected, param);

    layoutKnobs();
}

// Adds one label and one knob together, so equal indexes in the two arrays belong to the same
// parameter, as layoutKnobs relies on. The effect index must be valid, since the value is read
// without a check.
void FxEditorPanel::addKnob (int effectIndex, const FxParamSpec& spec)
{
    const auto paramId = spec.id;

    auto* label = knobLabels.add (std::make_unique<juce::Label>());
    styleLabel (*label, spec.label, 12.0f, palette::muted);
    label->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (label);

    auto* knob = knobs.add (
        std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow));
    knob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 62, 16);
    knob->setRange (spec.minValue, spec.maxValue, 0.0);
    // The skew is computed from the range, so the range comes first. With a range of 0 to 100 and
    // a mid point of 10, the middle of the knob's travel gives 10; a mid point of zero or less
    // keeps it linear.
    if (spec.skewMidPoint > 0.0f)
        knob->setSkewFactorFromMidPoint (spec.skewMidPoint);
    // Spans above 100 show whole numbers; a span of exactly 100 or less shows two decimals.
    knob->setNumDecimalPlacesToDisplay (spec.maxValue - spec.minValue > 100.0f ? 0 : 2);
    knob->setTextValueSuffix (spec.unit);
    // Set after the range, which would otherwise clamp it, and without notification, so filling
    // the knob does not count as an edit.
    knob->setValue (settings[(size_t) effectIndex].getParam (paramId), juce::dontSendNotification);
    knob->updateText();

    knob->onValueChange = [this, knob, effectIndex, paramId]
    {
        if (!juce::isPositiveAndBelow (effectIndex, (int) settings.size()))
            return;

        // The list needs no refresh here, since its rows show only the effect types and their
        // order.
        settings[(size_t) effectIndex].setParam (paramId, (float) knob->getValue());
        notifyChanged();
    };
    addAndMakeVisible (knob);
}

void FxEditorPanel::layoutKnobs()
{
    // Done before the early return, so the label is right even while the panel has no room for
    // knobs.
    emptyLabel.setVisible (settings.empty());

    if (knobArea.isEmpty())
        return;

    const auto count = knobs.size();
    // At the panel's initial size the area is 480 pixels wide: four knobs get columns of 120, each
    // used for 116 with 2 pixels free on both sides. The lower limit of 1 avoids dividing by zero
    // when there are no knobs.
    const auto columnWidth = knobArea.getWidth() / juce::jmax (count, 1);
    const auto labelHeight = juce::jmin (knobArea.getHeight(), 16);

    for (int i = 0; i < count; ++i)
    {
        const juce::Rectangle<int> column (knobArea.getX() + columnWidth * i + 2, knobArea.getY(),
                                           columnWidth < 5 ? 0 : columnWidth - 4, knobArea.getHeight());
        auto rest = column;
        knobLabels[i]->setBounds (rest.removeFromTop (labelHeight));
        knobs[i]->setBounds (rest);
    }
}

void FxEditorPanel::notifyChanged()
{
    if (onChange)
        onChange (settings);
}

void FxEditorPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::background));
}

void FxEditorPanel::resized()
{
    auto area = getLocalBounds().reduced (10, 8);

    auto topRow = area.removeFromTop (22);
    clearButton.setBounds (topRow.removeFromRight (72).reduced (0, 1));
    titleLabel.setBounds (topRow);
    area.removeFromTop (4);

    auto buttonRow = area.removeFromTop (26);
    addButton.setBounds (buttonRow.removeFromLeft (110));
    buttonRow.removeFromLeft (8);
    hintLabel.setBounds (buttonRow.removeFromLeft (170));
    removeButton.setBounds (buttonRow.removeFromRight (70));
    buttonRow.removeFromRight (4);
    downButton.setBounds (buttonRow.removeFromRight (52));
    buttonRow.removeFromRight (4);
    upButton.setBounds (buttonRow.removeFromRight (44));
    area.removeFromTop (6);

    const auto listArea = area.removeFromTop (130);
    chainList.setBounds (listArea);
    emptyLabel.setBounds (listArea);
    area.removeFromTop (8);

    // Kept in a member because rebuildParams also lays out knobs, outside any resize. Of the
    // initial 360 pixels of height, 148 remain for it.
    knobArea = area;
    layoutKnobs();
}

// Recounting alone is not enough: a move keeps the number of rows but changes what they show, so
// the rows are repainted too.
void FxEditorPanel::refreshList()
{
    chainList.updateContent();
    chainList.repaint();
}
} // namespace corvala
