/*
 * Supplies the parts for file transfer tests: known file contents and their hashes, files that
 * must stay untouched, a musician driven message by message, and a fixture around a running
 * server. The fixture starts the server, addStem fills the table the server looks files up in, and
 * a ScriptedMusician joins on the fixture's port. The server's log lines, song offers and finished
 * uploads are collected in lists for the test to compare.
 */
#include "ServerTransferFixture.h"

#include <sodium.h>
#include <sys/socket.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "net/SocketConnect.h"
#include "storage/Settings.h"
#include "support/TestEnvironment.h"

namespace tambrel::test
{
juce::String sha256Hex (const void* data, size_t size)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256 (digest, static_cast<const unsigned char*> (data), size);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}

Sha256::Sha256() : state (crypto_hash_sha256_statebytes())
{
    crypto_hash_sha256_init (reinterpret_cast<crypto_hash_sha256_state*> (state.get()));
}

void Sha256::add (const void* data, size_t size)
{
    crypto_hash_sha256_update (reinterpret_cast<crypto_hash_sha256_state*> (state.get()),
                               static_cast<const unsigned char*> (data), size);
    count += (juce::int64) size;
}

// Finishes the hash, which uses up libsodium's state: call it once, after the last add.
juce::String Sha256::hex()
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final (reinterpret_cast<crypto_hash_sha256_state*> (state.get()), digest);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}

// "unreadable" is not a hex digest, so a file that cannot be read does not match an expected hash.
juce::String sha256Of (const juce::File& file)
{
    juce::MemoryBlock content;
    if (!file.loadFileAsData (content))
        return "unreadable";
    return sha256Hex (content.getData(), content.getSize());
}

bool writeTestBytes (const juce::File& file, juce::int64 size, int seed)
{
    // JUCE's output stream appends to an existing file, so the old content has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file, 1 << 20);
    if (!out.openedOk())
        return false;

    juce::Random random (seed);
    constexpr int blockSize = 1 << 16;
    juce::HeapBlock<char> block (blockSize);
    for (int i = 0; i < blockSize; ++i)
        block[i] = (char) random.nextInt (256);

    for (juce::int64 left = size, index = 0; left > 0; ++index)
    {
        // The random bytes are drawn once, and only the first 8 of each block change, to the
        // block's index. A size of 70000 gives block 0 whole and 4464 bytes of block 1.
        std::memcpy (block, &index, sizeof (index));
        const auto n = (int) juce::jmin (left, (juce::int64) blockSize);
        if (!out.write (block, (size_t) n))
            return false;
        left -= n;
    }
    out.flush();
    return out.getStatus().wasOk();
}

bool writeTestWav (const juce::File& file, int numSamples, double frequency)
{
    file.deleteFile();
    juce::AudioBuffer<float> tone (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / 44100.0));

    std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 44100.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    out.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (tone, 0, numSamples);
}

bool soxReadsSamples (const juce::File& file, int numSamples)
{
    juce::String output;
    // Output that is not a number reads as 0, so the exit status is checked as well.
    const auto status = runCommand ("sox --i -s " + file.getFullPathName().quoted(), &output);
    return status == 0 && output.trim().getIntValue() == numSamples;
}

//==============================================================================
Sentinels::Sentinels (const juce::Array<juce::File>& places) : files (places)
{
    for (auto& file : files)
    {
        file.getParentDirectory().createDirectory();
        // The content includes the file's own path, so two sentinels swapped with each other are
        // noticed too.
        file.replaceWithText ("sentinel " + file.getFullPathName());
    }
}

juce::String Sentinels::damaged() const
{
    for (auto& file : files)
        if (file.loadFileAsString() != "sentinel " + file.getFullPathName())
            return file.getFullPathName();
    return {};
}

//==============================================================================
bool ScriptedMusician::join (int port, const juce::String& musicianName)
{
    name = musicianName;
    if (!signIn (port, name))
        return false;
    corvala::setReceiveTimeout (socket, 60000);
    return true;
}

// Song lists and chat can arrive between the messages a test waits for, so they are skipped. False
// means that reading failed.
bool ScriptedMusician::next (corvala::Message& message)
{
    while (read (message))
        if (message.type != number (corvala::MessageType::songList) &&
            message.type != number (corvala::MessageType::chat))
            return true;
    return false;
}

// Relies on the host sending chat back to its sender. Song lists on the way are skipped, while
// another kind of message gives false and is used up by the check.
bool ScriptedMusician::sync()
{
    if (!send (number (corvala::MessageType::chat), object ({ { "text", "sync" } })))
        return false;

    corvala::Message message;
    while (read (message))
    {
        if (message.type == number (corvala::MessageType::chat))
            return true;
        if (message.type != number (corvala::MessageType::songList))
            return false;
    }
    return false;
}

void ScriptedMusician::shrinkReceiveBuffer()
{
    const int size = 64 * 1024;
    setsockopt (socket.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
}

// Announces a single file, index 0 of 1, and sends none of its bytes. fileSize goes out as given,
// whether or not that many bytes follow.
bool ScriptedMusician::sendBegin (corvala::MessageType type, const juce::String& idKey, const juce::String& id,
                                  const juce::String& fileName, juce::int64 fileSize)
{
    auto* begin = new juce::DynamicObject();
    begin->setProperty (idKey, id);
    begin->setProperty ("fileName", fileName);
    begin->setProperty ("fileSize", fileSize);
    begin->setProperty ("fileIndex", 0);
    begin->setProperty ("numFiles", 1);
    return send (number (type), juce::var (begin));
}

//==============================================================================
void TransferFixture::SetUp()
{
    server.setHostName ("Band");
    server.onLog = [this] (const juce::String& line) { log.add (line); };
    server.getStemFile = [this] (const juce::String& songId, const juce::String& stemId)
    {
        // Shares its lock with addStem, so stems can be added while the server runs. An unknown
        // pair gives an empty File.
        const std::lock_guard<std::mutex> lock (stemMutex);
        const auto found = stems.find (songId + "/" + stemId);
        return found != stems.end() ? found->second : juce::File();
    };
    server.onSongOffer = [this] (const juce::String& musician, const juce::var& offer)
    { songOffers.emplace_back (musician, offer); };
    server.onUploadFinished = [this] (const juce::String& musician, const juce::String& songName,
                                      const juce::File& folder, const juce::StringArray& fileNames, bool ok,
                                      const juce::String& error) {
        uploads.push_back ({ musician, songName, folder, fileNames, ok, error });
    };

    juce::String error;
    server.setIncomingFolder (corvala::getDataFolder().getChildFile ("incoming"));
    // Started last, with the callbacks and the folder already set. Port 0 lets the system pick a
    // free port, which is read back below.
    ASSERT_TRUE (server.start (0, error)) << error;
    port = server.listeningPort();
}

void TransferFixture::addStem (const juce::String& songId, const juce::String& stemId, const juce::File& file)
{
    const std::lock_guard<std::mutex> lock (stemMutex);
    stems[songId + "/" + stemId] = file;
}

// Searches the whole log each time, so a line that came before the call counts too.
bool TransferFixture::logged (const juce::String& text, int timeoutMs)
{
    return pumpUntil (
        [&]
        {
            for (auto& line : log)
                if (line.contains (text))
                    return true;
            return false;
        },
        timeoutMs);
}
} // namespace tambrel::test
