#pragma once

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

namespace corvala
{
/**
    Parses one JSON text (RFC 8259) into a juce::var with a stack of its own, never recursing, so no
    text exhausts the stack; nesting deeper than maxDepth is refused. The text must be well-formed
    UTF-8 (see peer/TolerantUtf8.h); how values are built and what is refused beyond RFC 8259 is
    described in peer/PeerJson.h, which is how the program uses it. Any thread; one text per object.
*/
class StrictJsonReader
{
public:
    StrictJsonReader (const std::string& text, int maxDepth);

    /** The value, or void with why set to a phrase for a log line. */
    juce::var read (juce::String& why);

private:
    struct Open
    {
        juce::var container;
        juce::Identifier key; // of the value being read, in an object
    };

    enum class Expect
    {
        value,
        valueOrClose,
        keyOrClose,
        key,
        colon,
        commaOrClose
    };

    const char* const begin;
    const char* const end;
    const char* p;
    const int maxDepth;
    std::vector<Open> open;
    std::string scratch;
    juce::String refusal;

    bool step (Expect& expect, juce::var& result);
    bool startValue (Expect& expect);
    bool readKey();
    bool finishValue (juce::var value, Expect& expect);
    bool close (Expect& expect, juce::var& result);

    bool readString();
    bool readEscape();
    bool readHex4 (juce::uint32& value);
    bool readNumber (juce::var& value);
    bool readLiteral (const char* word);
    void skipBlanks() noexcept;

    bool fail (const char* what);
    bool refuse (const juce::String& why);
};
} // namespace corvala
