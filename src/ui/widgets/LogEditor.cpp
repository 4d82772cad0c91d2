#include "ui/widgets/LogEditor.h"

#include <cmath>

namespace corvala
{
namespace
{
// The room TextEditor keeps right of its text, and a pixel to spare.
constexpr int rightEdgeRoom = 3;

float widthOf (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getRight();
}
} // namespace

LogEditor::LogEditor (const juce::String& sample) : indentSample (sample)
{
    // Rows are broken here, continuation rows indented; the editor's own wrapping starts every row
    // flush left, whatever text it holds.
    setMultiLine (true, false);
    setReadOnly (true);
    setCaretVisible (false);
}

void LogEditor::addEntry (const juce::String& line)
{
    // Always at the end, wherever the user left the caret or a selection.
    const auto shown = wrap (line) + "\n";
    entries.add (line);
    shownLengths.push_back (shown.length());
    moveCaretToEnd();
    insertTextAtCaret (shown);
    dropOldest();
    moveCaretToEnd();
}

void LogEditor::dropOldest()
{
    if (maxEntries <= 0 || entries.size() <= maxEntries)
        return;

    int dropped = 0, count = 0;
    while (entries.size() - count > maxEntries)
    {
        dropped += shownLengths.front();
        shownLengths.pop_front();
        ++count;
    }
    entries.removeRange (0, count);
    setHighlightedRegion ({ 0, dropped });
    insertTextAtCaret ({});
}

juce::String LogEditor::getEntriesText() const
{
    juce::String text;
    for (const auto& entry : entries)
        text << entry << "\n";
    return text;
}

void LogEditor::resized()
{
    juce::TextEditor::resized();
    if (wrapWidth() != wrappedAt)
        rewrapAll();
}

int LogEditor::wrapWidth() const
{
    return getWidth() - getBorder().getLeftAndRight() - getLeftIndent() - getLookAndFeel().getDefaultScrollbarWidth() -
           rightEdgeRoom;
}

juce::String LogEditor::continuationIndent() const
{
    const auto font = getFont();
    const auto blank = widthOf (font, " ");
    const auto count = blank > 0.0f ? (int) std::ceil (widthOf (font, indentSample) / blank) : 10;
    return juce::String::repeatedString (" ", juce::jmax (1, count));
}

juce::String LogEditor::wrap (const juce::String& line) const
{
    const auto font = getFont();
    const auto indent = continuationIndent();
    const auto limit = (float) wrapWidth();

    // Too narrow for an indented row (not laid out yet): kept whole until the next resize.
    if (limit < 2.0f * widthOf (font, indent))
        return line;

    juce::StringArray rows;
    juce::String prefix;
    auto rest = line;
    while (rest.isNotEmpty() && widthOf (font, prefix + rest) > limit)
    {
        const auto cut = rowLength (prefix, rest, indent);
        rows.add (prefix + rest.substring (0, cut).trimEnd());
        rest = rest.substring (cut).trimStart();
        prefix = indent;
    }
    if (rest.isNotEmpty() || rows.isEmpty())
        rows.add (prefix + rest);
    return rows.joinIntoString ("\n");
}

int LogEditor::rowLength (const juce::String& prefix, const juce::String& rest, const juce::String& indent) const
{
    const auto fits = juce::jmax (1, fittingLength (prefix, rest));
    // After the last blank that fits, unless the word after it is too long for a row of its own
    // anyway: then it is cut where the row is full.
    const auto blank = rest.substring (0, fits + 1).lastIndexOfChar (' ');
    if (blank <= 0)
        return fits;
    const auto nextWord = rest.substring (blank + 1).upToFirstOccurrenceOf (" ", false, false);
    return widthOf (getFont(), indent + nextWord) <= (float) wrapWidth() ? blank : fits;
}

int LogEditor::fittingLength (const juce::String& prefix, const juce::String& rest) const
{
    const auto font = getFont();
    const auto limit = (float) wrapWidth();
    int fits = 0, tooLong = rest.length() + 1;
    while (tooLong - fits > 1)
    {
        const auto middle = (fits + tooLong) / 2;
        if (widthOf (font, prefix + rest.substring (0, middle)) <= limit)
            fits = middle;
        else
            tooLong = middle;
    }
    return fits;
}

void LogEditor::rewrapAll()
{
    wrappedAt = wrapWidth();
    juce::String text;
    shownLengths.clear();
    for (const auto& entry : entries)
    {
        const auto shown = wrap (entry) + "\n";
        shownLengths.push_back (shown.length());
        text << shown;
    }
    setText (text, false);
    moveCaretToEnd();
}
} // namespace corvala
