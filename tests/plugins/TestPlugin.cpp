// Tiny VST3 plug-ins for the instrument host's tests. One source, three builds selected by
// TAMBREL_TEST_PLUGIN_KIND: 0 = stereo synth, 1 = stereo effect, 2 = mono synth.
//
// The synths output a constant known signal while at least one note is held: left = +level,
// right = level / 2 (the mono synth: +level). The effect multiplies its input by level. "level" is
// the one parameter and the whole stored state.

#include <juce_audio_processors/juce_audio_processors.h>

#ifndef TAMBREL_TEST_PLUGIN_KIND
#error "TAMBREL_TEST_PLUGIN_KIND must be defined"
#endif

namespace
{
constexpr bool isSynth = TAMBREL_TEST_PLUGIN_KIND != 1;
constexpr bool isMono = TAMBREL_TEST_PLUGIN_KIND == 2;
constexpr juce::uint32 stateMagic = 0x54535431; // "TST1"

class TestProcessor : public juce::AudioProcessor
{
    // BusesProperties is protected in AudioProcessor, so the layout is built here.
    static BusesProperties makeBuses()
    {
        const auto layout = isMono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        BusesProperties buses;
        if (! isSynth)
            buses = buses.withInput ("Input", layout, true);
        return buses.withOutput ("Output", layout, true);
    }

public:
    TestProcessor() : AudioProcessor (makeBuses())
    {
        addParameter (level =
                          new juce::AudioParameterFloat (juce::ParameterID{ "level", 1 }, "Level", 0.0f, 1.0f, 0.5f));
    }

    const juce::String getName() const override { return JucePlugin_Name; }
    void prepareToPlay (double, int) override { heldNotes = 0; }
    void releaseResources() override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override { return layouts == getBusesLayout(); }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (!isSynth)
        {
            buffer.applyGain (level->get());
            return;
        }

        // A host may hand in output channels holding anything (JUCE's wrapper passes scratch
        // memory): a synth writes every sample, silence included.
        buffer.clear();

        int position = 0;
        for (const auto meta : midi)
        {
            fill (buffer, position, meta.samplePosition);
            position = juce::jmax (position, meta.samplePosition);
            const auto message = meta.getMessage();
            if (message.isNoteOn())
                ++heldNotes;
            else if (message.isNoteOff() && heldNotes > 0)
                --heldNotes;
        }
        fill (buffer, position, buffer.getNumSamples());
    }

    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool acceptsMidi() const override { return isSynth; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        juce::MemoryOutputStream out (destData, false);
        out.writeInt ((int) stateMagic);
        out.writeFloat (level->get());
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        juce::MemoryInputStream in (data, (size_t) sizeInBytes, false);
        if (sizeInBytes >= 8 && (juce::uint32) in.readInt() == stateMagic)
            *level = in.readFloat();
    }

private:
    void fill (juce::AudioBuffer<float>& buffer, int start, int end) const
    {
        end = juce::jmin (end, buffer.getNumSamples());
        if (heldNotes <= 0 || end <= start)
            return;

        const auto value = level->get();
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (channel, start),
                                               channel == 0 ? value : value * 0.5f, end - start);
    }

    juce::AudioParameterFloat* level = nullptr;
    int heldNotes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TestProcessor)
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestProcessor();
}
