// JSON a hostile host sends that once overflowed the musician's stack while being parsed: a song list
// and a chat line nesting to their end behind a single-quoted string. Each is read as a payload that
// is no JSON (so every key reads as its default) and the connection serves on.

#include <string>

#include <gtest/gtest.h>

#include "MusicianTransferSupport.h"
#include "net/wire/Messages.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
bool sendOpenToSize (ScriptedHost& host, MessageType type, std::string text, size_t size)
{
    text.resize (size, '[');
    return host.sendData (type, text.data(), text.size());
}
} // namespace

TEST_F (MusicianTransferTest, AHostsHostileSongListAndChatLineEndNeitherTheConnectionNorTheProgram)
{
    ASSERT_TRUE (signIn());
    const auto songListsBefore = musician.songLists;

    ASSERT_TRUE (sendOpenToSize (host, MessageType::songList, R"(['"',)", 1 << 20));
    ASSERT_TRUE (sendOpenToSize (host, MessageType::chat, R"({"text":'"',"x":)", 65000));
    ASSERT_TRUE (sync());

    EXPECT_EQ (musician.songLists, songListsBefore + 1);
    EXPECT_TRUE (musician.lastSongList.isVoid());
    for (const auto& line : musician.chats)
        EXPECT_FALSE (line.containsAnyOf ("'[")) << line;
    EXPECT_TRUE (musician.disconnects.isEmpty());

    // Still served: the next song list is read.
    const juce::String list = R"([{"id": "0123456789abcdef0123456789abcdef", "name": "After", "stems": []}])";
    ASSERT_TRUE (host.sendData (MessageType::songList, list.toRawUTF8(), list.getNumBytesAsUTF8()));
    ASSERT_TRUE (sync());
    EXPECT_EQ (musician.lastSongList[0]["name"].toString(), "After");
}
