#pragma once

#include <deque>

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/**
    A read-only log of one-line entries (the host's log, the band chat). An entry too wide for the
    editor wraps onto continuation rows that start indented, and the editor never wraps a row by
    itself: only an entry's first row starts at the left edge, so no text inside an entry (a peer's
    name or message) can start a row that looks like an entry of its own. Entries rewrap when the
    width changes. Message thread.
*/
class LogEditor : public juce::TextEditor
{
public:
    /** Continuation rows start as far in as indentSample is wide: the start an entry's own rows
        have in common (its time stamp). */
    explicit LogEditor (const juce::String& indentSample = "00:00:00  ");

    /** Adds line as one entry at the end, wrapped to the current width; beyond the most entries
        kept, the oldest go. */
    void addEntry (const juce::String& line);

    /** Keeps at most this many entries (0, the default: all). */
    void setMaxEntries (int count) noexcept { maxEntries = count; }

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

    /** Drops the oldest entries beyond maxEntries, from the text too. */
    void dropOldest();

    const juce::String indentSample;
    juce::StringArray entries;
    std::deque<int> shownLengths; // characters of each entry as shown, "\n" included, oldest first
    int maxEntries = 0;
    int wrappedAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogEditor)
};
} // namespace corvala
