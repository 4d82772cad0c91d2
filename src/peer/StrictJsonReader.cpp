/*
 * Turns a text into a juce::var in a single forward pass, keeping the containers still being
 * filled on a stack of its own. The read loop takes one token per step, and an expectation carried
 * between steps says what may come next. A finished value, scalar or closed container, is attached
 * to the innermost open container, and closing the outermost one yields the result. Strings and
 * keys are decoded into one shared buffer that the next string overwrites. The first refusal ends
 * the pass. Nothing rewinds the position or clears the refusal, so a reader serves one read.
 */
#include "peer/StrictJsonReader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvala
{
namespace
{
// juce::JSON::parse keeps an integer as an int up to 31 bits of magnitude, beyond as an int64.
constexpr juce::uint64 intMagnitude = (juce::uint64) std::numeric_limits<int>::max();
// 2^63, the magnitude of the lowest int64 and one more than the highest can hold.
constexpr juce::uint64 int64Magnitude = (juce::uint64) std::numeric_limits<juce::int64>::max() + 1;

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Expects a magnitude of at most 2^63, and below that when positive; readNumber refuses the rest
// first. 2147483647 becomes an int, 2147483648 an int64, and so does -2147483648, since the
// magnitude alone decides.
juce::var integerVar (juce::uint64 magnitude, bool negative)
{
    if (magnitude <= intMagnitude)
        return negative ? -(int) magnitude : (int) magnitude;
    // 2^63 has no positive int64 to negate, so the lowest value is given directly.
    if (negative)
        return magnitude == int64Magnitude ? std::numeric_limits<juce::int64>::min() : -(juce::int64) magnitude;
    return (juce::int64) magnitude;
}

/** Whether digits [from, to) hold a decimal number of at least 1 once scaled by the exponent that
    follows them: decides between infinity and zero when a number is beyond a double's range. */
bool isAtLeastOne (const char* from, const char* to)
{
    // The number lies from 10^(order-1) up to 10^order: 123.4 has order 3, 0.001 has order -2.
    long long order = 0; // digits before the point, or minus the zeros after it before the first digit
    bool seenPoint = false, seenDigit = false;
    const char* q = from;
    for (; q < to && *q != 'e' && *q != 'E'; ++q)
    {
        if (*q == '.')
            seenPoint = true;
        else if (*q == '0' && !seenDigit)
            order -= seenPoint ? 1 : 0;
        else if (isDigit (*q))
        {
            seenDigit = true;
            order += seenPoint ? 0 : 1;
        }
    }

    long long exponent = 0;
    bool negativeExponent = false;
    for (q = q < to ? q + 1 : q; q < to; ++q)
    {
        // No digit is added once the exponent reaches a thousand million, so it cannot overflow
        // however many digits the text has.
        if (*q == '-')
            negativeExponent = true;
        else if (isDigit (*q) && exponent < 1000000000)
            exponent = exponent * 10 + (*q - '0');
    }
    // 0.001e400 gives -2 + 400, above zero, so it is at least 1; 1e-400 gives 1 - 400, so it is
    // not.
    return order + (negativeExponent ? -exponent : exponent) > 0;
}

// Appends one code point as one to four bytes: U+20AC becomes e2 82 ac. U+0000 becomes a plain
// zero byte, which startValue and readKey look for afterwards.
void appendUtf8 (std::string& out, juce::uint32 c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}
} // namespace

// Keeps pointers into text rather than a copy, so the string must outlive the reader and stay
// unchanged.
StrictJsonReader::StrictJsonReader (const std::string& text, int depthLimit)
    : begin (text.data()), end (text.data() + text.size()), p (begin), maxDepth (depthLimit)
{
}

juce::var StrictJsonReader::read (juce::String& why)
{
    skipBlanks();
    juce::var result;
    // Only an object or an array stands at the top, as with juce::JSON::parse.
    if (p == end || (*p != '{' && *p != '['))
        refuse (p == end ? "is not strict JSON: it holds no value" : "is not a JSON object or array");
    else
    {
        auto expect = Expect::value;
        // For [1] the steps are: open the array, add 1, close. The last empties the stack and sets
        // the result, which ends the loop. Until the first bracket is pushed the stack is empty
        // too, hence the test for a void result.
        while (refusal.isEmpty() && (!open.empty() || result.isVoid()))
            if (!step (expect, result))
                break;
        skipBlanks();
        if (refusal.isEmpty() && p != end)
            fail ("more follows the value");
    }

    why = refusal;
    return refusal.isEmpty() ? result : juce::var();
}

// Handles one token and sets what may follow it. The end of the text is ruled out first, so the
// cases below may look at the current byte.
bool StrictJsonReader::step (Expect& expect, juce::var& result)
{
    skipBlanks();
    if (p == end)
        return fail ("the text ends inside a value");

    switch (expect)
    {
        // Expected just after '{', so {} is accepted. After a comma a key is required, which
        // refuses {"a":1,}; arrays make the same distinction with valueOrClose and value.
        case Expect::keyOrClose:
            if (*p == '}')
                return close (expect, result);
            [[fallthrough]];
        case Expect::key:
            if (!readKey())
                return false;
            expect = Expect::colon;
            return true;
        case Expect::colon:
            if (*p != ':')
                return fail ("expected ':'");
            ++p;
            expect = Expect::value;
            return true;
        case Expect::commaOrClose:
        {
            // The stack is never empty here: this state is set by finishValue, which has just
            // added to the container on top.
            const bool inObject = open.back().container.getDynamicObject() != nullptr;
            if (*p == ',')
            {
                ++p;
                expect = inObject ? Expect::key : Expect::value;
                return true;
            }
            if (*p == (inObject ? '}' : ']'))
                return close (expect, result);
            return fail (inObject ? "expected ',' or '}'" : "expected ',' or ']'");
        }
        case Expect::valueOrClose:
            if (*p == ']')
                return close (expect, result);
            [[fallthrough]];
        case Expect::value:
            return startValue (expect);
    }
    return false;
}

bool StrictJsonReader::startValue (Expect& expect)
{
    const auto c = *p;
    if (c == '{' || c == '[')
    {
        // Counted before the push: with a limit of 32, the 33rd bracket open at once is refused.
        if ((int) open.size() >= maxDepth)
            return refuse ("nests deeper than " + juce::String (maxDepth) + " levels");
        ++p;
        // The new container stays apart from its parent until it closes; close then attaches it.
        open.push_back (
            { c == '{' ? juce::var (new juce::DynamicObject()) : juce::var (juce::Array<juce::var>()), {} });
        expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
        return true;
    }

    // Stays void when the literal is null, and is stored that way.
    juce::var value;
    if (c == '"')
    {
        if (!readString())
            return false;
        if (scratch.find ('\0') != std::string::npos)
            return refuse ("holds a NUL character in a string");
        value = juce::String::fromUTF8 (scratch.data(), (int) scratch.size());
    }
    else if (c == '-' || isDigit (c))
    {
        if (!readNumber (value))
            return false;
    }
    else if (readLiteral ("true"))
        value = true;
    else if (readLiteral ("false"))
        value = false;
    else if (!readLiteral ("null"))
        return fail ("expected a value");

    return finishValue (std::move (value), expect);
}

// Stores the key beside its open object until the value is finished. A nested object has its own
// stack entry, so its keys leave this one intact.
bool StrictJsonReader::readKey()
{
    if (*p != '"')
        return fail ("expected a key in double quotes");
    if (!readString())
        return false;
    if (scratch.empty())
        return refuse ("holds an empty key");
    if (scratch.find ('\0') != std::string::npos)
        return refuse ("holds a NUL character in a key");
    open.back().key = juce::Identifier (juce::String::fromUTF8 (scratch.data(), (int) scratch.size()));
    return true;
}

// Needs an open container. Scalars get one because read lets only a bracket start the text, and
// close calls this only while a parent remains.
bool StrictJsonReader::finishValue (juce::var value, Expect& expect)
{
    expect = Expect::commaOrClose;
    auto& parent = open.back();
    // A repeated key keeps its first place and takes the last value, as with juce::JSON::parse.
    if (auto* object = parent.container.getDynamicObject())
        object->setProperty (parent.key, std::move (value));
    else
        parent.container.getArray()->add (std::move (value));
    return true;
}

bool StrictJsonReader::close (Expect& expect, juce::var& result)
{
    ++p;
    // Moved out before the pop destroys the entry; after the pop, the top of the stack is the
    // parent that finishValue adds to.
    auto done = std::move (open.back().container);
    open.pop_back();
    if (open.empty())
    {
        result = std::move (done);
        return true;
    }
    return finishValue (std::move (done), expect);
}

// Leaves the decoded bytes in scratch, without the quotes, and the position after the closing
// quote. Callers must use them before the next string is read.
bool StrictJsonReader::readString()
{
    scratch.clear();
    ++p; // the opening quote
    for (;;)
    {
        const auto* run = p;
        // Without the unsigned cast, bytes of 0x80 and above would be negative where char is
        // signed, and UTF-8 text would be refused as control characters.
        while (p < end && *p != '"' && *p != '\\' && (unsigned char) *p >= 0x20)
            ++p;
        scratch.append (run, (size_t) (p - run));

        if (p == end)
            return fail ("a string is not closed");
        if (*p == '"')
        {
            ++p;
            return true;
        }
        if (*p != '\\')
            return fail ("a control character in a string is not escaped");
        if (!readEscape())
            return false;
    }
}

bool StrictJsonReader::readEscape()
{
    ++p; // the backslash
    if (p == end)
        return fail ("a string is not closed");

    const auto e = *p++;
    switch (e)
    {
        case '"':
            scratch += '"';
            return true;
        case '\\':
            scratch += '\\';
            return true;
        case '/':
            scratch += '/';
            return true;
        case 'b':
            scratch += '\b';
            return true;
        case 'f':
            scratch += '\f';
            return true;
        case 'n':
            scratch += '\n';
            return true;
        case 'r':
            scratch += '\r';
            return true;
        case 't':
            scratch += '\t';
            return true;
        case 'u':
            break;
        default:
            // Steps back so that the reported byte is the letter after the backslash.
            --p;
            return fail ("an escape that JSON has not");
    }

    juce::uint32 c = 0;
    if (!readHex4 (c))
        return false;
    // A low surrogate is valid only as the second half read below, so one met first has no
    // partner.
    if (c >= 0xdc00 && c <= 0xdfff)
        return fail ("an escaped low surrogate without its pair");
    if (c >= 0xd800 && c <= 0xdbff)
    {
        juce::uint32 low = 0;
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
            return fail ("an escaped high surrogate without its pair");
        p += 2;
        if (!readHex4 (low))
            return false;
        if (low < 0xdc00 || low > 0xdfff)
            return fail ("an escaped high surrogate without its pair");
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
    }
    appendUtf8 (scratch, c);
    return true;
}

// Shifts four digits into value, which the caller must set to zero first. On failure the position
// stays at the offending byte, which the message then names.
bool StrictJsonReader::readHex4 (juce::uint32& value)
{
    for (int i = 0; i < 4; ++i, ++p)
    {
        const auto digit = p < end ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p) : -1;
        if (digit < 0)
            return fail ("a \\u escape without four hexadecimal digits");
        value = (value << 4) | (juce::uint32) digit;
    }
    return true;
}

bool StrictJsonReader::readNumber (juce::var& value)
{
    const auto* start = p;
    const bool negative = *p == '-';
    if (negative)
        ++p;

    const auto digits = [this]
    {
        const auto* first = p;
        while (p < end && isDigit (*p))
            ++p;
        return p > first;
    };

    // A leading zero stands alone: in [012] the number ends after 0, and the next step refuses the
    // 1 where it expects a comma or bracket.
    if (p < end && *p == '0')
        ++p;
    else if (!digits())
        return fail ("a number without digits");
    const auto* integerEnd = p;

    bool whole = true;
    if (p < end && *p == '.')
    {
        ++p;
        whole = false;
        if (!digits())
            return fail ("a number without digits after its point");
    }
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        whole = false;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        if (!digits())
            return fail ("a number without digits in its exponent");
    }

    if (whole)
    {
        juce::uint64 magnitude = 0;
        bool fits = true;
        for (const auto* q = start + (negative ? 1 : 0); q < integerEnd && fits; ++q)
        {
            const auto digit = (juce::uint64) (*q - '0');
            // Tests that magnitude * 10 + digit stays within 2^63 without computing it: after
            // 922337203685477580 an 8 still fits, a 9 does not. When it does not, the product
            // below may wrap, but the loop ends and the number is refused.
            fits = magnitude <= (int64Magnitude - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
        // No var holds a wider integer, and as a double it would silently lose its last digits.
        if (!fits || (!negative && magnitude == int64Magnitude))
            return refuse ("holds a number too long to read");
        value = integerVar (magnitude, negative);
        return true;
    }

    double real = 0.0;
    // Reads with '.' as the point whatever the locale. Out of range it leaves real untouched and
    // does not say in which direction, so the digits decide below: 1e999 is infinity, 1e-999 zero.
    const auto [last, error] = std::from_chars (start, p, real);
    if (error == std::errc::result_out_of_range)
    {
        // Beyond a double's range, as juce::JSON::parse reads it: infinity, or zero.
        real = isAtLeastOne (start + (negative ? 1 : 0), p) ? std::numeric_limits<double>::infinity() : 0.0;
        real = negative ? -real : real;
    }
    else if (error != std::errc() || last != p)
        return fail ("a number that cannot be read");
    value = real;
    return true;
}

// Moves the position only on a match, so startValue can try one word after another. What follows
// is not checked here: in [truex] the next step refuses the x.
bool StrictJsonReader::readLiteral (const char* word)
{
    const auto length = std::strlen (word);
    if ((size_t) (end - p) < length || std::memcmp (p, word, length) != 0)
        return false;
    p += length;
    return true;
}

void StrictJsonReader::skipBlanks() noexcept
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
}

// For broken syntax: adds the current position, counted from 1, so it must be called before moving
// past the offending byte. Other reasons go to refuse directly, without a position.
bool StrictJsonReader::fail (const char* what)
{
    return refuse ("is not strict JSON at byte " + juce::String ((juce::int64) (p - begin) + 1) + ": " + what);
}

// Keeps the first reason and returns false, so that a caller can refuse and return in one
// statement.
bool StrictJsonReader::refuse (const juce::String& why)
{
    if (refusal.isEmpty())
        refusal = why;
    return false;
}
} // namespace corvala
