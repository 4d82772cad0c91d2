/*
 * Simulates an audio device whose clock is the test: blocks run only on request. open starts a
 * device thread, start gives it a callback, and process, processShortBlock and restart each post
 * one request and block until the thread has carried it out. requestMutex guards that handover,
 * streamMutex the callback, buffers, positions and recorded output. The device type and the
 * functions at the end make the device available through a juce::AudioDeviceManager.
 */
#include "VirtualAudioDevice.h"

#include <utility>

namespace tambrel::test
{
namespace
{
juce::StringArray channelNames (const juce::String& prefix, int count)
{
    juce::StringArray names;

    for (int i = 0; i < count; ++i)
        names.add (prefix + " " + juce::String (i + 1));

    return names;
}

// A mask of the lowest count channels: 2 gives binary 11, and zero or less an empty mask.
juce::BigInteger firstBits (int count)
{
    juce::BigInteger bits;

    if (count > 0)
        bits.setRange (0, count, true);

    return bits;
}
} // namespace

//==============================================================================
VirtualAudioDevice::VirtualAudioDevice (const juce::String& deviceTypeName, VirtualDeviceSettings s)
    : juce::AudioIODevice (s.name, deviceTypeName), settings (std::move (s))
{
    // These hold until open picks a rate and block size again; the latencies outlast a reopening
    // and change only through setLatencies.
    currentRate = settings.sampleRate;
    currentBlockSize = settings.blockSize;
    inputLatency = settings.inputLatency;
    outputLatency = settings.outputLatency;
}

VirtualAudioDevice::~VirtualAudioDevice()
{
    // The device thread uses this object's members, so it must be joined before they go.
    close();
}

juce::StringArray VirtualAudioDevice::getOutputChannelNames()
{
    return channelNames ("Output", settings.numOutputChannels);
}

juce::StringArray VirtualAudioDevice::getInputChannelNames()
{
    return channelNames ("Input", settings.numInputChannels);
}

juce::Array<double> VirtualAudioDevice::getAvailableSampleRates()
{
    // Works on a copy and returns it sorted: 96000 and 44100 beside a main rate of 48000 give
    // 44100, 48000, 96000.
    juce::Array<double> rates (settings.otherSampleRates);
    rates.addIfNotAlreadyThere (settings.sampleRate);
    rates.sort();
    return rates;
}

juce::Array<int> VirtualAudioDevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes (settings.otherBlockSizes);
    sizes.addIfNotAlreadyThere (settings.blockSize);
    sizes.sort();
    return sizes;
}

int VirtualAudioDevice::getDefaultBufferSize()
{
    return settings.blockSize;
}

juce::String VirtualAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                       double sampleRate, int bufferSizeSamples)
{
    // Ends the old callback and thread first, so that no block runs while the stream state is
    // reset.
    close();

    {
        const std::lock_guard<std::mutex> sl (streamMutex);
        // Channels the device lacks are dropped: with two inputs, a request for binary 1101 leaves
        // 0001.
        activeInputs = inputChannels & firstBits (settings.numInputChannels);
        activeOutputs = outputChannels & firstBits (settings.numOutputChannels);
        // A rate or size that isn't offered is replaced, not refused: with 48000 as the only rate,
        // a request for 22050 opens at 48000.
        currentRate = getAvailableSampleRates().contains (sampleRate) ? sampleRate : settings.sampleRate;
        currentBlockSize =
            getAvailableBufferSizes().contains (bufferSizeSamples) ? bufferSizeSamples : settings.blockSize;
        framePosition = 0;
        numCallbacks = 0;
        inputLead = 0;
        pendingSilent = pendingSkipped = 0;
        // One empty recording per active output, so the mask has to be set before this. What an
        // earlier opening recorded is lost.
        recorded.assign ((size_t) activeOutputs.countNumberOfSetBits(), {});
        allocateBuffers();
    }

    opened = true;
    lastError = {};
    startThreadIfNeeded();
    return {};
}

void VirtualAudioDevice::close()
{
    // Stopping first makes a long run of blocks end after the current one, so stopThread doesn't
    // have to wait for the rest.
    stop();
    stopThread();
    opened = false;
}

bool VirtualAudioDevice::isOpen()
{
    return opened;
}

void VirtualAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (!opened || newCallback == nullptr)
        return;

    stop();
    // The callback prepares on the caller's thread before it is installed, so no block can reach
    // it unprepared. No lock is held here, which leaves it free to ask the device for its state.
    newCallback->audioDeviceAboutToStart (this);

    const std::lock_guard<std::mutex> sl (streamMutex);
    callback = newCallback;
    playing = true;
}

void VirtualAudioDevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;

    {
        // Waits for a running block: the device thread holds this lock for each callback.
        const std::lock_guard<std::mutex> sl (streamMutex);
        // Taking the callback out under the lock means it is told of the stop once, even if stop
        // is called again.
        old = std::exchange (callback, nullptr);
        playing = false;
    }

    // Called without the lock, because a callback that asks for the frame position here would
    // otherwise deadlock.
    if (old != nullptr)
        old->audioDeviceStopped();
}

bool VirtualAudioDevice::isPlaying()
{
    return playing;
}

juce::String VirtualAudioDevice::getLastError()
{
    return lastError;
}

int VirtualAudioDevice::getCurrentBufferSizeSamples()
{
    return currentBlockSize;
}

double VirtualAudioDevice::getCurrentSampleRate()
{
    return currentRate;
}

int VirtualAudioDevice::getCurrentBitDepth()
{
    return 32;
}

juce::BigInteger VirtualAudioDevice::getActiveOutputChannels() const
{
    return activeOutputs;
}

juce::BigInteger VirtualAudioDevice::getActiveInputChannels() const
{
    return activeInputs;
}

int VirtualAudioDevice::getOutputLatencyInSamples()
{
    return outputLatency;
}

int VirtualAudioDevice::getInputLatencyInSamples()
{
    return inputLatency;
}

//==============================================================================
int VirtualAudioDevice::process (int numBlocks)
{
    if (numBlocks <= 0)
        return 0;

    // The block size is read when the request is made. The result counts the blocks run, which is
    // fewer than asked when the device stops midway and 0 when it isn't open.
    Request r;
    r.kind = Request::Kind::blocks;
    r.count = numBlocks;
    r.numSamples = currentBlockSize;
    return runRequest (r);
}

int VirtualAudioDevice::processShortBlock (int numSamples)
{
    Request r;
    r.kind = Request::Kind::blocks;
    r.count = 1;
    // The buffers hold one full block, so longer requests are cut: at a block size of 512, 600
    // becomes 512 and 0 becomes 1.
    r.numSamples = juce::jlimit (1, (int) currentBlockSize, numSamples);
    return runRequest (r);
}

void VirtualAudioDevice::restart (int newBlockSize, double newSampleRate)
{
    // Goes through the device thread, so the callback hears of the stop and the new start there. A
    // size or rate of zero or less keeps the current one.
    Request r;
    r.kind = Request::Kind::restart;
    r.newBlockSize = newBlockSize;
    r.newSampleRate = newSampleRate;
    runRequest (r);
}

void VirtualAudioDevice::setInputSignal (std::function<float (int, juce::int64)> signal)
{
    // The lock makes the change fall between two blocks. The signal itself runs on the device
    // thread.
    const std::lock_guard<std::mutex> sl (streamMutex);
    settings.inputSignal = std::move (signal);
}

void VirtualAudioDevice::setLatencies (int inputLatencySamples, int outputLatencySamples)
{
    // These figures are only reported; the samples in the blocks are not delayed by them.
    inputLatency = inputLatencySamples;
    outputLatency = outputLatencySamples;
}

void VirtualAudioDevice::glitchInput (int silentFrames, int skippedFrames)
{
    const std::lock_guard<std::mutex> sl (streamMutex);
    // Calls add up until the next block uses the sums.
    pendingSilent += silentFrames;
    pendingSkipped += skippedFrames;
}

juce::AudioBuffer<float> VirtualAudioDevice::getRecordedOutput() const
{
    const std::lock_guard<std::mutex> sl (streamMutex);
    // Each block appends the same number of frames to every channel, so the first channel's length
    // serves for all; without outputs the result is empty.
    const auto numFrames = recorded.empty() ? 0 : recorded.front().size();
    juce::AudioBuffer<float> result ((int) recorded.size(), (int) numFrames);

    for (size_t ch = 0; ch < recorded.size(); ++ch)
        result.copyFrom ((int) ch, 0, recorded[ch].data(), (int) numFrames);

    return result;
}

void VirtualAudioDevice::clearRecordedOutput()
{
    const std::lock_guard<std::mutex> sl (streamMutex);

    // Empties the channels but keeps their entries, because runBlocks indexes them by channel.
    for (auto& channel : recorded)
        channel.clear();
}

juce::AudioBuffer<float> VirtualAudioDevice::playBlocks (int blocks)
{
    // Only frames from these blocks are returned: 4 blocks of 256 give 1024 frames per channel.
    clearRecordedOutput();
    process (blocks);
    return getRecordedOutput();
}

juce::int64 VirtualAudioDevice::getFramePosition() const
{
    const std::lock_guard<std::mutex> sl (streamMutex);
    return framePosition;
}

int VirtualAudioDevice::getNumCallbacks() const
{
    const std::lock_guard<std::mutex> sl (streamMutex);
    return numCallbacks;
}

std::thread::id VirtualAudioDevice::getDeviceThreadId() const
{
    const std::lock_guard<std::mutex> sl (requestMutex);
    return threadId;
}

//==============================================================================
int VirtualAudioDevice::runRequest (const Request& request)
{
    std::unique_lock<std::mutex> lock (requestMutex);

    if (!thread.joinable())
        return 0;

    // On the device thread the wait below would be for itself and never end.
    jassert (std::this_thread::get_id() != threadId); // a callback cannot drive its own device
    // requestDone means that the slot is free, so a second caller waits here for the first one's
    // request.
    requestChanged.wait (lock, [this] { return requestDone; });
    pending = request;
    requestDone = false;
    // Callers and the device thread wait on the same condition, so waking just one could miss the
    // thread.
    requestChanged.notify_all();
    requestChanged.wait (lock, [this] { return requestDone; });
    return lastResult;
}

void VirtualAudioDevice::startThreadIfNeeded()
{
    const std::lock_guard<std::mutex> sl (requestMutex);

    if (thread.joinable())
        return;

    pending = {};
    // The loop takes false as a request to run, so the slot must read as free before the thread
    // starts.
    requestDone = true;
    thread = std::thread ([this] { threadLoop(); });
    threadId = thread.get_id();
}

void VirtualAudioDevice::stopThread()
{
    {
        std::unique_lock<std::mutex> lock (requestMutex);

        if (!thread.joinable())
            return;

        // Lets a running request finish before quit takes its place in the slot.
        requestChanged.wait (lock, [this] { return requestDone; });
        pending = {};
        pending.kind = Request::Kind::quit;
        requestDone = false;
        requestChanged.notify_all();
    }

    // Joined without the lock, since the thread needs requestMutex to pick up the quit request.
    thread.join();

    const std::lock_guard<std::mutex> sl (requestMutex);
    thread = {};
    threadId = {};
    // The thread leaves on quit without marking it done, so that happens here.
    requestDone = true;
}

void VirtualAudioDevice::threadLoop()
{
    juce::Thread::setCurrentThreadName ("virtual-audio");

    for (;;)
    {
        Request request;

        {
            std::unique_lock<std::mutex> lock (requestMutex);
            requestChanged.wait (lock, [this] { return !requestDone; });
            // Working from a copy frees requestMutex during the blocks, so a callback can ask for
            // the device thread's id.
            request = pending;
        }

        if (request.kind == Request::Kind::quit)
            return;

        int result = 0;

        if (request.kind == Request::Kind::blocks)
        {
            for (int i = 0; i < request.count; ++i)
            {
                // Checked before each block, so a stop from another thread ends the run early:
                // stopped after 3 of 10 blocks, the result is 3.
                if (!playing)
                    break;

                // One block per call releases streamMutex in between, which gives stop or
                // glitchInput a chance to get in.
                runBlocks (1, request.numSamples);
                ++result;
            }
        }
        else if (request.kind == Request::Kind::restart)
        {
            runRestart (request.newBlockSize, request.newSampleRate);
        }

        const std::lock_guard<std::mutex> lock (requestMutex);
        lastResult = result;
        requestDone = true;
        requestChanged.notify_all();
    }
}

void VirtualAudioDevice::runBlocks (int count, int numSamples)
{
    // Held through the callback, so the callback must not call methods that lock streamMutex, such
    // as stop or getFramePosition.
    const std::lock_guard<std::mutex> sl (streamMutex);

    for (int block = 0; block < count; ++block)
    {
        if (callback == nullptr)
            return;

        const auto numIns = inputBuffer.getNumChannels();
        const auto numOuts = outputBuffer.getNumChannels();
        // At most one block of silence is used, and any excess is dropped: 300 silent frames in a
        // block of 256 give 256.
        const auto silent = juce::jmin (pendingSilent, numSamples);
        // Example at position 1000, no lead, block 256, 10 silent and 4 skipped frames: the lead
        // becomes 4, and after 10 zeros the signal runs from frame 1004 to 1249. The lead then
        // falls to -6, so the next block, at 1256, goes on with frame 1250.
        inputLead += pendingSkipped;
        // The net slip of the input, 6 frames late in that example, set only while the block runs.
        blockShift = silent - pendingSkipped;
        pendingSilent = pendingSkipped = 0;
        fillInput (numSamples, silent);
        // Comes after fillInput, which already subtracts the silence for its own block.
        inputLead -= silent;

        // Channels the callback leaves alone are thus recorded as silence, not as the previous
        // block.
        outputBuffer.clear();
        juce::AudioIODeviceCallbackContext context;
        callback->audioDeviceIOCallbackWithContext (inputBuffer.getArrayOfReadPointers(), numIns,
                                                    outputBuffer.getArrayOfWritePointers(), numOuts, numSamples,
                                                    context);

        for (int ch = 0; ch < numOuts; ++ch)
        {
            const auto* data = outputBuffer.getReadPointer (ch);
            recorded[(size_t) ch].insert (recorded[(size_t) ch].end(), data, data + numSamples);
        }

        blockShift = 0;
        // Moved on after the callback, so during a block the position is that of its first frame.
        framePosition += numSamples;
        ++numCallbacks;
    }
}

void VirtualAudioDevice::fillInput (int numSamples, int silent)
{
    // Map the compacted buffer rows back to the device's channel numbers for the signal.
    for (int ch = 0, bit = activeInputs.findNextSetBit (0); ch < inputBuffer.getNumChannels() && bit >= 0;
         ++ch, bit = activeInputs.findNextSetBit (bit + 1))
    {
        // With channels 0 and 2 active, rows 0 and 1 ask the signal for channels 0 and 2. Without
        // a signal the input is silent.
        auto* data = inputBuffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
            data[i] = i >= silent && settings.inputSignal
                          ? settings.inputSignal (bit, framePosition + inputLead + i - silent)
                          : 0.0f;
    }
}

void VirtualAudioDevice::runRestart (int newBlockSize, double newSampleRate)
{
    juce::AudioIODeviceCallback* current = nullptr;

    {
        const std::lock_guard<std::mutex> sl (streamMutex);
        // Only a copy is taken: the callback stays installed, and the calls to it run without the
        // lock.
        current = callback;
    }

    if (current != nullptr)
        current->audioDeviceStopped();

    {
        const std::lock_guard<std::mutex> sl (streamMutex);

        if (newBlockSize > 0)
            currentBlockSize = newBlockSize;

        if (newSampleRate > 0.0)
            currentRate = newSampleRate;

        // The buffers must fit the new size before the callback starts again. Position and
        // recording carry on, unlike after open.
        allocateBuffers();
    }

    if (current != nullptr)
        current->audioDeviceAboutToStart (this);
}

void VirtualAudioDevice::allocateBuffers()
{
    // Called with streamMutex held, after the masks and block size are set. Rows are compacted: a
    // mask of binary 101 gives two.
    inputBuffer.setSize (activeInputs.countNumberOfSetBits(), currentBlockSize);
    outputBuffer.setSize (activeOutputs.countNumberOfSetBits(), currentBlockSize);
    inputBuffer.clear();
    outputBuffer.clear();
}

//==============================================================================
VirtualAudioDeviceType::VirtualAudioDeviceType (std::vector<VirtualDeviceSettings> d, const juce::String& name)
    : juce::AudioIODeviceType (name), devices (std::move (d))
{
}

// The flag for inputs or outputs is ignored, as each device is listed for both.
juce::StringArray VirtualAudioDeviceType::getDeviceNames (bool) const
{
    juce::StringArray names;

    for (const auto& d : devices)
        names.add (d.name);

    return names;
}

int VirtualAudioDeviceType::getDefaultDeviceIndex (bool) const
{
    return devices.empty() ? -1 : 0;
}

int VirtualAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    // Matching goes by name, so names should be unique within the type.
    return device == nullptr ? -1 : getDeviceNames (asInput).indexOf (device->getName());
}

juce::AudioIODevice* VirtualAudioDeviceType::createDevice (const juce::String& outputDeviceName,
                                                           const juce::String& inputDeviceName)
{
    // One device serves both directions, and the output name wins when both are given. The caller
    // owns the new device; an unknown name gives null.
    const auto& wanted = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;

    for (const auto& d : devices)
        if (d.name == wanted)
            return new VirtualAudioDevice (getTypeName(), d);

    return nullptr;
}

//==============================================================================
void addVirtualDeviceType (juce::AudioDeviceManager& manager, std::vector<VirtualDeviceSettings> devices)
{
    // If the type is already there, the new list is ignored and the devices registered first
    // remain.
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == VirtualAudioDeviceType::typeName)
            return;

    manager.addAudioDeviceType (std::make_unique<VirtualAudioDeviceType> (std::move (devices)));
}

VirtualAudioDevice* openVirtualDevice (juce::AudioDeviceManager& manager, const VirtualDeviceSettings& settings,
                                       juce::String* error)
{
    addVirtualDeviceType (manager, { settings });
    // The names in the setup are looked up in the current type, so the type has to be selected
    // first.
    manager.setCurrentAudioDeviceType (VirtualAudioDeviceType::typeName, true);

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = settings.name;
    setup.inputDeviceName = settings.name;
    setup.sampleRate = settings.sampleRate;
    setup.bufferSize = settings.blockSize;
    // With the defaults on, the manager would choose channels itself and pass over the masks
    // below.
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.inputChannels = firstBits (settings.numInputChannels);
    setup.outputChannels = firstBits (settings.numOutputChannels);

    const auto result = manager.setAudioDeviceSetup (setup, true);

    // Written on success too, as an empty string, so no old message remains.
    if (error != nullptr)
        *error = result;

    if (result.isNotEmpty())
        return nullptr;

    auto* device = getVirtualDevice (manager);

    if (device != nullptr)
    {
        // A type registered earlier creates the device from its first settings, so the signal and
        // latencies of this call are applied here.
        device->setInputSignal (settings.inputSignal);
        device->setLatencies (settings.inputLatency, settings.outputLatency);
    }

    return device;
}

VirtualAudioDevice* getVirtualDevice (juce::AudioDeviceManager& manager)
{
    // Null when no device is open or the open one belongs to another type.
    return dynamic_cast<VirtualAudioDevice*> (manager.getCurrentAudioDevice());
}
} // namespace tambrel::test
