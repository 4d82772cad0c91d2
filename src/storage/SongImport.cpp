/*
 * Builds a song folder from audio files: run creates the folder, importStem checks and describes
 * each source, copyFile transfers its bytes, and song.json comes last. SongLibrary passes over
 * folders without song.json when it scans, so a folder still being filled is not taken for a song.
 * The first stem that fails ends the run and removes the folder with the stems copied before it.
 * One Copied object goes through all the calls, so progress counts across the files instead of
 * restarting with each.
 */
#include "storage/SongImport.h"

#include <cmath>

#include "peer/PeerNames.h"

#include "storage/Settings.h"
#include "storage/SongLibrary.h"
#include "storage/StemFormat.h"

namespace corvala
{
namespace
{
constexpr size_t copyChunkBytes = 1 << 18;
} // namespace

SongImport::SongImport (const juce::File& libraryRoot) : root (libraryRoot)
{
    formatManager.registerBasicFormats();
}

void SongImport::Copied::add (juce::int64 bytes)
{
    done += bytes;
    // The pointer may lead to an empty function, since run's progress argument is optional; both
    // are tested.
    if (report != nullptr && *report)
        (*report) (done, total);
}

std::optional<LibrarySong> SongImport::run (const juce::String& name, const juce::Array<juce::File>& files,
                                            juce::String& error, const StopCheck& shouldStop, const Progress& progress)
{
    if (files.isEmpty())
    {
        error = "No files selected.";
        return std::nullopt;
    }

    LibrarySong song;
    song.id = makeRandomId();
    song.name = name.trim();
    if (song.name.isEmpty())
        song.name = files.getFirst().getFileNameWithoutExtension();

    // Eight characters of the id keep songs of the same name in separate folders; the full id is
    // stored in song.json.
    song.folder = peerNamedChild (root, makeSongFolderName (song.name, song.id.substring (0, 8)));
    if (song.folder == juce::File() || !song.folder.createDirectory())
    {
        error = "Could not create the song folder.";
        return std::nullopt;
    }

    Copied copied;
    copied.report = &progress;
    // Summed before the first copy, so the total stays fixed while progress is reported.
    for (const auto& file : files)
        copied.total += juce::jmax ((juce::int64) 0, file.getSize());

    for (const auto& file : files)
    {
        if (!importStem (song, file, error, shouldStop, copied))
        {
            song.folder.deleteRecursively();
            return std::nullopt;
        }
    }

    // A failed write (disk full) is not reported: the list in memory holds the new state.
    writeJsonFile (song.folder.getChildFile ("song.json"), SongLibrary::songToJson (song));
    return song;
}

bool SongImport::importStem (LibrarySong& song, const juce::File& source, juce::String& error,
                             const StopCheck& shouldStop, Copied& copied)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (source));
    if (reader == nullptr || !isAcceptableStemFormat (*reader))
    {
        error = "Not a readable audio file: " + source.getFileName();
        return false;
    }

    LibraryStem stem;
    stem.id = makeRandomId();
    stem.name = source.getFileNameWithoutExtension();
    stem.fileName = legalChildName (source.getFileName());
    if (stem.fileName.isEmpty())
        stem.fileName = "unnamed";
    stem.sampleRate = reader->sampleRate;
    stem.lengthSamples = reader->lengthInSamples;
    // Only the format was needed; this lets go of the source before copyFile opens it again.
    reader.reset();

    // Must come before the length conversion below, which uses the song's rate for the first stem
    // too.
    if (song.stems.isEmpty())
        song.sampleRate = stem.sampleRate;

    const auto destination = peerNamedChild (song.folder, stem.fileName);
    bool stopped = false;
    // Tested in this order so that copying starts only with an accepted name that is still unused.
    // Two sources with the same file name therefore end the import instead of sharing one file.
    if (!isSafeStemFileName (stem.fileName) || destination.exists() ||
        !copyFile (source, destination, shouldStop, stopped, copied))
    {
        error = stopped ? juce::String (stoppedError) : "Could not copy the file: " + source.getFileName();
        return false;
    }

    stem.fileSize = destination.getSize();
    // Lengths are compared at one rate: 441000 samples at 44100 Hz count as 480000 in a 48000 Hz
    // song.
    const auto atSongRate = std::llrint ((double) stem.lengthSamples * song.sampleRate / stem.sampleRate);
    song.lengthSamples = juce::jmax (song.lengthSamples, (juce::int64) atSongRate);
    song.stems.add (stem);
    return true;
}

bool SongImport::copyFile (const juce::File& source, const juce::File& destination, const StopCheck& shouldStop,
                           bool& stopped, Copied& copied)
{
    // In chunks rather than File::copyFileTo, so that a stop request ends a large copy promptly.
    juce::FileInputStream in (source);
    if (!in.openedOk())
        return false;

    // This stream appends to an existing file, so it relies on importStem having found the
    // destination unused.
    juce::FileOutputStream out (destination);
    if (!out.openedOk())
        return false;

    juce::HeapBlock<char> buffer (copyChunkBytes);
    for (;;)
    {
        if (shouldStop && shouldStop())
        {
            stopped = true;
            return false;
        }
        const auto got = in.read (buffer.get(), (int) copyChunkBytes);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!out.write (buffer.get(), (size_t) got))
            return false;
        copied.add (got);
    }

    out.flush();
    // Flushing first brings out late write errors. The size comparison catches a source that
    // changed length during the copy.
    return out.getStatus().wasOk() && in.getStatus().wasOk() && out.getPosition() == source.getSize();
}
} // namespace corvala
