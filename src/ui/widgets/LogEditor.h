#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/**
    A read-only log of one-line entries. An entry too wide for the editor wraps onto continuation
    rows that start indented, and the editor never wraps a row by itself: only an entry's first row
    starts at the left edge, so no text inside an entry (a peer's name) can start a row that looks
    like an entry of its own. Entries rewrap when the width changes. Message thread.
*/
class LogEditor : public juce::TextEditor
{
public:
    LogEditor();

    /** Adds line as one entry at the end, wrapped to the current width. */
    void addEntry (const juce::String& line);

    /** The entries as added, each followed by "\n", without the wrapping. */
    juce::String getEntriesText() const;

    void resized() override;

private:
    int wrapWidth() const;
    juce::String continuationIndent() const;
    juce::String wrap (const juce::String& line) const;
    int rowLength (const juce::String& prefix, const juce::String& rest, const juce::String& indent) const;
    int fittingLength (const juce::String& prefix, const juce::String& rest) const;
    void rewrapAll();

    juce::StringArray entries;
    int wrappedAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogEditor)
};
} // namespace corvala
