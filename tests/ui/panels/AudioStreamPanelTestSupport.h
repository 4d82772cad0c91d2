/*
 * Lets panel tests find widgets by type and visible text, read a stored setting back as text and
 * build panel options under fixed setting keys. Each lookup walks the component tree anew and
 * returns pointers that the tree owns, so a result lasts only as long as its component does. Where
 * several components match, the first in depth-first order wins; where none does, the result is
 * null.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "storage/Settings.h"
#include "ui/panels/AudioStreamPanel.h"

namespace tambrel::test
{
/** Every component of that type below parent, depth first. */
template <typename Type>
void collectComponents (juce::Component& parent, juce::Array<Type*>& found)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child))
            found.add (typed);
        // A match is searched as well, so a widget nested in another of the same type is found,
        // after its parent.
        collectComponents (*child, found);
    }
}

template <typename Type>
juce::Array<Type*> all (juce::Component& parent)
{
    juce::Array<Type*> found;
    collectComponents (parent, found);
    return found;
}

inline juce::TextButton* button (juce::Component& panel, const juce::String& text)
{
    for (auto* b : all<juce::TextButton> (panel))
        if (b->getButtonText() == text)
            return b;
    return nullptr;
}

inline juce::Label* labelWithText (juce::Component& panel, const juce::String& text)
{
    for (auto* label : all<juce::Label> (panel))
        if (label->getText() == text)
            return label;
    return nullptr;
}

/** The row whose name line reads name (rows are rebuilt often: look it up again after each change). */
inline corvala::AudioStreamPanel::SourceRow* rowNamed (juce::Component& panel, const juce::String& name)
{
    for (auto* row : all<corvala::AudioStreamPanel::SourceRow> (panel))
        if (row->nameLabel.getText() == name)
            return row;
    return nullptr;
}

inline juce::String setting (const char* key)
{
    return corvala::readSetting (key, juce::String()).toString();
}

inline constexpr const char* panelOutKey = "streamOutDevice";
inline constexpr const char* panelTalkKey = "streamTalkDevice";
inline constexpr const char* panelAppsKey = "streamCapturedApps";

inline corvala::AudioStreamPanel::Options makePanelOptions (std::vector<corvala::AudioStreamPanel::Source> sources = {})
{
    // The three keys go in by position and share one type: swapped, they would still compile.
    return { panelOutKey, panelTalkKey, panelAppsKey, std::move (sources) };
}
} // namespace tambrel::test
