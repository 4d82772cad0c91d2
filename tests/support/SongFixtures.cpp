/*
 * Builds the files that audio tests read: sound rendered by sox through a shell command, WAV
 * copies with changed bytes, and plain text. A copy lands beside its source under newName, so the
 * source stays as it was as long as the names differ. Failures are reported as gtest expectations,
 * which let the helper carry on and still return a File.
 */
#include "SongFixtures.h"

#include <cstring>

#include <gtest/gtest.h>

#include "TestEnvironment.h"

namespace tambrel::test
{
juce::File makeSoxFile (const juce::File& folder, const SoxFile& spec)
{
    const auto file = folder.getChildFile (spec.name);
    // The rate and channels go on both sides: synth counts its length at the null input's rate.
    const auto format = " -r " + juce::String (spec.sampleRate, 0) + " -c " + juce::String (spec.channels);
    // The first format describes the null input and the second the output file; -D turns dithering
    // off, so no noise is added to the samples.
    const auto command = "sox -D" + format + " -n" + format + " " + spec.extraArgs + " " +
                         file.getFullPathName().quoted ('\'') + " synth " + juce::String (spec.samples) + "s " +
                         spec.synth + " " + spec.effects;
    juce::String output;
    const auto status = runCommand (command, &output);
    EXPECT_EQ (status, 0) << command << "\n" << output;
    EXPECT_TRUE (file.existsAsFile()) << command;
    return status == 0 ? file : juce::File();
}

namespace
{
/** A copy of a WAV file with value written over the 4 bytes at offset past its first chunk named id. */
juce::File withPatchedChunk (const juce::File& wav, const char* id, size_t offset, juce::uint32 value,
                             const juce::String& newName)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (wav.loadFileAsData (data));
    const auto* bytes = static_cast<const char*> (data.getData());
    // The search starts behind the 12 bytes of RIFF id, size and WAVE id. The bound keeps the 4
    // patched bytes inside the data, and without a match the copy equals the source.
    for (size_t i = 12; i + offset + 4 <= data.getSize(); ++i)
    {
        if (std::memcmp (bytes + i, id, 4) == 0)
        {
            // WAV fields are little endian: 48000 is stored as the bytes 80 BB 00 00.
            const juce::uint32 littleEndian = juce::ByteOrder::swapIfBigEndian (value);
            data.copyFrom (&littleEndian, (size_t) (i + offset), 4);
            break;
        }
    }
    const auto copy = wav.getSiblingFile (newName);
    EXPECT_TRUE (copy.replaceWithData (data.getData(), data.getSize()));
    return copy;
}
} // namespace

juce::File withAnnouncedDataSize (const juce::File& wav, juce::uint32 dataBytes, const juce::String& newName)
{
    // The size field follows the 4-byte chunk id.
    return withPatchedChunk (wav, "data", 4, dataBytes, newName);
}

juce::File withAnnouncedSampleRate (const juce::File& wav, juce::uint32 sampleRate, const juce::String& newName)
{
    // Id, chunk size, format tag and channel count take 4 + 4 + 2 + 2 = 12 bytes before the sample
    // rate.
    return withPatchedChunk (wav, "fmt ", 12, sampleRate, newName);
}

juce::File truncatedCopy (const juce::File& file, juce::int64 numBytes, const juce::String& newName)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data));
    const auto copy = file.getSiblingFile (newName);
    // A numBytes beyond the end gives a full copy.
    EXPECT_TRUE (copy.replaceWithData (data.getData(), (size_t) juce::jmin (numBytes, (juce::int64) data.getSize())));
    return copy;
}

juce::File makeTextFile (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    const auto file = folder.getChildFile (name);
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

juce::StringPairArray listTree (const juce::File& folder)
{
    juce::StringPairArray tree;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        tree.set (entry.getFile().getRelativePathFrom (folder),
                  entry.isDirectory() ? juce::String ("dir") : juce::String (entry.getFileSize()));
    return tree;
}
} // namespace tambrel::test
