/*
 * Runs hostile and ordinary file names through the checks that stand between a peer's text and a
 * path on disk. One table drives both isAcceptablePeerName and peerNamedChild, because the two may
 * disagree: the first also limits length, the second asks whether the name stays a direct child. A
 * separate table covers legalChildName, which rewrites a text instead of refusing it.
 */
#include <gtest/gtest.h>

#include "peer/PeerNames.h"
#include "support/TestEnvironment.h"

using namespace corvala;

TEST (PeerNames, ANameBecomesAPathOnlyAsAPlainChildOfItsFolder)
{
    const auto folder = tambrel::test::makeTempFolder ("names");
    // 140 letters plus ".wav" make 144 characters, none of them special, so length is what decides
    // this row.
    const auto longName = juce::String::repeatedString ("x", 140) + ".wav";
    struct Case
    {
        juce::String name;
        bool acceptable, child; // isAcceptablePeerName; peerNamedChild gives folder's child
    };
    const Case cases[] = {
        { "~", false, false },        // the home folder
        { "~root", false, false },    // root's home folder
        { "~x.wav", false, false },   // relative to the working directory
        { "~/x.wav", false, false },  //
        { "a~b.wav", true, true },    //
        { "bass.wav", true, true },   //
        { "..", false, false },       //
        { ".", false, false },        //
        { "", false, false },         //
        { "a/b.wav", false, false },  //
        { "a\\b.wav", false, false }, //
        { "a:b.wav", false, false },  //
        { longName, false, true },    // longer than a peer may send, but a plain child
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (isAcceptablePeerName (c.name), c.acceptable);
        // A refusal is an empty juce::File. getChildFile gives the expected path just for rows
        // marked as a child, since it would itself resolve names such as ".." to somewhere else.
        EXPECT_EQ (peerNamedChild (folder, c.name), c.child ? folder.getChildFile (c.name) : juce::File());
    }
    // Without a folder there is nothing to be a child of, so even a good name gives no file.
    EXPECT_EQ (peerNamedChild ({}, "bass.wav"), juce::File());
}

TEST (PeerNames, LegalChildNamesDropWhatWouldLeaveTheFolder)
{
    struct Case
    {
        juce::String text, expected;
    };
    // In " ~x.wav " the blank hides the tilde from the first position, yet both go. A tilde
    // further in, as in "a~b.wav", is kept.
    const Case cases[] = {
        { " ~x.wav ", "x.wav" }, { "~~root", "root" }, { "~", "" },        { "a~b.wav", "a~b.wav" },
        { "AC/DC?", "ACDC" },    { "..", ".." },       { "~/etc", "etc" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (legalChildName (c.text), c.expected) << c.text;
}
