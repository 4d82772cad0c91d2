// The reader of a peer's JSON over arbitrary bytes. Whatever it accepts must be strict JSON, an object
// or array at the top, no deeper than maxPeerJsonNesting, by a check of its own here (and strict JSON
// to nlohmann's parser too); what it
// refuses that this check finds strict must be one of its documented refusals; and what it read,
// written by our writer, must read back to the same value.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peer/PeerJson.h"
#include "peer/TolerantUtf8.h"

using namespace corvala;

namespace
{
/** An RFC 8259 check with a stack of its own: valid or not, the deepest nesting, and whether an
    object or array stands at the top. */
class StrictCheck
{
public:
    bool valid = false;
    bool containerAtTop = false;
    int deepest = 0;

    explicit StrictCheck (const std::string& text) : s (text) { valid = run(); }

private:
    const std::string& s;
    size_t i = 0;
    std::vector<char> open;

    enum class Expect
    {
        value,
        valueOrClose,
        keyOrClose,
        key,
        colon,
        commaOrClose
    };

    int peek() const { return i < s.size() ? (unsigned char) s[i] : -1; }

    void skipBlanks()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
            ++i;
    }

    bool literal (const char* word)
    {
        const auto n = std::strlen (word);
        if (s.compare (i, n, word) != 0)
            return false;
        i += n;
        return true;
    }

    static bool isDigit (int c) { return c >= '0' && c <= '9'; }
    static bool isHex (int c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool digits()
    {
        if (!isDigit (peek()))
            return false;
        while (isDigit (peek()))
            ++i;
        return true;
    }

    bool number()
    {
        if (peek() == '-')
            ++i;
        if (peek() == '0')
            ++i;
        else if (!digits())
            return false;
        if (peek() == '.')
        {
            ++i;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E')
        {
            ++i;
            if (peek() == '+' || peek() == '-')
                ++i;
            if (!digits())
                return false;
        }
        return true;
    }

    bool string()
    {
        ++i; // the opening quote
        for (;;)
        {
            const auto c = peek();
            if (c < 0x20) // also the end of the text
                return false;
            ++i;
            if (c == '"')
                return true;
            if (c != '\\')
                continue;
            const auto e = peek();
            ++i;
            if (e == 'u')
            {
                for (int k = 0; k < 4; ++k, ++i)
                    if (!isHex (peek()))
                        return false;
            }
            else if (e <= 0 || std::strchr ("\"\\/bfnrt", e) == nullptr) // strchr finds the NUL too
                return false;
        }
    }

    /** One scalar at i; false when it is none. */
    bool scalar()
    {
        const auto c = peek();
        if (c == '"')
            return string();
        if (c == '-' || isDigit (c))
            return number();
        return literal ("true") || literal ("false") || literal ("null");
    }

    bool run()
    {
        auto expect = Expect::value;
        for (;;)
        {
            skipBlanks();
            const auto c = peek();
            bool closed = false, scalarDone = false;

            switch (expect)
            {
                case Expect::keyOrClose:
                case Expect::key:
                    if (expect == Expect::keyOrClose && c == '}')
                    {
                        closed = true;
                        break;
                    }
                    if (c != '"' || !string())
                        return false;
                    expect = Expect::colon;
                    continue;
                case Expect::colon:
                    if (c != ':')
                        return false;
                    ++i;
                    expect = Expect::value;
                    continue;
                case Expect::commaOrClose:
                    if (c == ',')
                    {
                        ++i;
                        expect = open.back() == '{' ? Expect::key : Expect::value;
                        continue;
                    }
                    if (c != (open.back() == '{' ? '}' : ']'))
                        return false;
                    closed = true;
                    break;
                case Expect::valueOrClose:
                    if (c == ']')
                    {
                        closed = true;
                        break;
                    }
                    [[fallthrough]];
                case Expect::value:
                    if (c == '{' || c == '[')
                    {
                        if (open.empty())
                            containerAtTop = true;
                        open.push_back ((char) c);
                        deepest = std::max (deepest, (int) open.size());
                        ++i;
                        expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
                        continue;
                    }
                    if (!scalar())
                        return false;
                    scalarDone = true;
                    break;
            }

            if (closed)
            {
                ++i;
                open.pop_back();
            }
            (void) scalarDone;
            if (open.empty())
            {
                skipBlanks();
                return i == s.size();
            }
            expect = Expect::commaOrClose;
        }
    }
};

[[noreturn]] void fail (const char* what, const std::string& text)
{
    fprintf (stderr, "%s\n%.400s\n", what, text.c_str());
    std::abort();
}

/** Equal but for the last digits of a double, which our writer prints to 15 or 16 significant
    digits. Recurses at most as deep as the reader nests. */
bool sameValue (const juce::var& a, const juce::var& b)
{
    if (a.isDouble() || b.isDouble())
    {
        if (a.isDouble() && !std::isfinite ((double) a) && b.isVoid())
            return true;
        if (!a.isDouble() || !b.isDouble())
            return false;
        const auto x = (double) a, y = (double) b;
        return std::abs (x - y) <= 1.0e-14 * std::max (std::abs (x), std::abs (y));
    }
    if (a.isInt() || a.isInt64() || b.isInt() || b.isInt64())
        return (a.isInt() == b.isInt()) && (a.isInt64() == b.isInt64()) && (juce::int64) a == (juce::int64) b;
    if (a.isString() || b.isString())
        return a.isString() && b.isString() && a.toString() == b.toString();
    if (a.isBool() || b.isBool())
        return a.isBool() && b.isBool() && (bool) a == (bool) b;
    if (a.isVoid() || b.isVoid())
        return a.isVoid() && b.isVoid();
    if (const auto* x = a.getArray())
    {
        const auto* y = b.getArray();
        if (y == nullptr || x->size() != y->size())
            return false;
        for (int k = 0; k < x->size(); ++k)
            if (!sameValue (x->getReference (k), y->getReference (k)))
                return false;
        return true;
    }
    auto* x = a.getDynamicObject();
    auto* y = b.getDynamicObject();
    if (x == nullptr || y == nullptr || x->getProperties().size() != y->getProperties().size())
        return false;
    for (int k = 0; k < x->getProperties().size(); ++k)
        if (x->getProperties().getName (k) != y->getProperties().getName (k) ||
            !sameValue (*x->getProperties().getVarPointerAt (k), *y->getProperties().getVarPointerAt (k)))
            return false;
    return true;
}

/** True when nlohmann's parser finds the text strict JSON. It refuses a number beyond a double's
    range, which RFC 8259 leaves to the reader and ours reads as infinity, as JUCE's parser does. */
bool acceptedByNlohmann (const std::string& text)
{
    try
    {
        (void) nlohmann::json::parse (text);
        return true;
    }
    catch (const nlohmann::json::out_of_range& e)
    {
        return e.id == 406;
    }
    catch (const nlohmann::json::exception&)
    {
        return false;
    }
}

/** The refusals the reader documents beyond RFC 8259. */
bool isDocumentedRefusal (const juce::String& why)
{
    return why.startsWith ("holds ") || why.contains ("surrogate");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String why;
    const auto value = parsePeerJson (data, size, why);
    const auto text = wellFormedUtf8 (data, size);
    const StrictCheck check (text);

    if (why.isNotEmpty())
    {
        if (!value.isVoid())
            fail ("a refusal gave a value", text);
        if (check.valid && check.containerAtTop && check.deepest <= maxPeerJsonNesting && !isDocumentedRefusal (why))
            fail (("strict JSON refused: " + why).toRawUTF8(), text);
        return 0;
    }

    if (!check.valid)
        fail ("accepted what is not strict JSON by the check here", text);
    if (!acceptedByNlohmann (text))
        fail ("accepted what is not strict JSON to nlohmann's parser", text);
    if (!check.containerAtTop)
        fail ("accepted a scalar at the top", text);
    if (check.deepest > maxPeerJsonNesting)
        fail ("accepted nesting deeper than allowed", text);

    for (const bool oneLine : { true, false })
    {
        const auto written = toPeerJsonText (value, oneLine);
        const std::string writtenBytes (written.toRawUTF8(), written.getNumBytesAsUTF8());
        if (!StrictCheck (writtenBytes).valid || !acceptedByNlohmann (writtenBytes))
            fail ("our writer wrote what is not strict JSON", writtenBytes);

        juce::String whyAgain;
        const auto again = parsePeerJson (writtenBytes.data(), writtenBytes.size(), whyAgain);
        if (whyAgain.isNotEmpty())
            fail (("what we wrote was refused: " + whyAgain).toRawUTF8(), writtenBytes);
        if (!sameValue (value, again))
            fail ("what we wrote read back to another value", writtenBytes);
    }
    return 0;
}
