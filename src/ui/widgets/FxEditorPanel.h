#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/FxCatalog.h"
#include "dsp/FxSettings.h"

namespace corvala
{
/** Edits one channel's effect chain: the ordered list of effects (signal runs top to bottom) and
    a knob per parameter of the selected effect. It edits its own copy and hands the owner a copy
    of the whole chain after every change, so the channel hears each change at once. */
class FxEditorPanel : public juce::Component, public juce::ListBoxModel
{
public:
    FxEditorPanel (juce::String title, FxSettings settings, std::function<void (FxSettings)> onChange);
    ~FxEditorPanel() override;

    /** Receives a copy of the chain after every change. */
    std::function<void (FxSettings)> onChange;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    /** Offers the catalogue's effect types; the choice goes to addEffect. */
    void showAddMenu();
    /** Appends the effect of the menu's item (1 = the catalogue's first type) at its defaults;
        0 or less (menu dismissed) or beyond the catalogue does nothing. */
    void addEffect (int menuResult);
    void moveSelected (int delta);
    void removeSelected();
    void clearAll();

    void rebuildParams();
    void layoutKnobs();
    void updateButtons();
    void notifyChanged();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void addKnob (int effectIndex, const FxParamSpec& spec);
    void refreshList();

    FxSettings settings;

    juce::Label titleLabel;
    juce::Label hintLabel;
    juce::Label emptyLabel;
    juce::TextButton addButton{ "+ Add effect" };
    juce::TextButton upButton{ "Up" };
    juce::TextButton downButton{ "Down" };
    juce::TextButton removeButton{ "Remove" };
    juce::TextButton clearButton{ "Clear all" };
    juce::ListBox chainList{ "fxChain" };
    juce::OwnedArray<juce::Slider> knobs;
    juce::OwnedArray<juce::Label> knobLabels;
    juce::Rectangle<int> knobArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxEditorPanel)
};
} // namespace corvala
