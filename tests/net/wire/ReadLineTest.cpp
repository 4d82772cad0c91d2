/*
 * Runs readLine over a table of inputs with a limit of 96, checking the result, the decoded text
 * and how far the stream was read. The position matters because bytes after the LF belong to the
 * next reader.
 */
#include <gtest/gtest.h>

#include "net/wire/Wire.h"
#include "support/MemoryByteStream.h"

using namespace corvala;
using tambrel::test::MemoryByteStream;

TEST (ReadLine, TableOfLines)
{
    struct Case
    {
        const char* what;
        std::string input;
        bool ok;
        std::string line; // expected when ok
        size_t consumed;  // bytes read either way
    };

    const std::string line95 (95, 'a');
    const std::string line96 (96, 'b');
    // The limit leaves room for 95 bytes besides CRs and the LF; the 96th is refused as soon as it
    // is read.
    const Case cases[] = {
        { "room line with CR LF", "ROOM AB12\r\nPEER", true, "ROOM AB12", 11 },
        { "lone LF is an empty line", "\nrest", true, "", 1 },
        { "CRs dropped anywhere", "\rA\rB\r\r\n", true, "AB", 7 },
        { "95 bytes fit", line95 + "\nX", true, line95, 96 },
        { "96 bytes are refused", line96 + "\n", false, "", 96 },
        { "CRs do not count", std::string (200, '\r') + line95 + "\n", true, line95, 296 },
        { "stream ends before LF", "OK", false, "", 2 },
        { "invalid UTF-8 decodes tolerantly", "A\xff\xc3\n", true, "A\xef\xbf\xbd\xef\xbf\xbd", 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MemoryByteStream in (c.input.data(), c.input.size());
        // A marker value, so that a failed read can be seen to leave the caller's string alone.
        juce::String line ("unchanged");
        EXPECT_EQ (readLine (in, line, 96), c.ok);
        EXPECT_EQ (line.toStdString(), c.ok ? c.line : std::string ("unchanged"));
        EXPECT_EQ (in.readPosition, c.consumed);
    }
}
