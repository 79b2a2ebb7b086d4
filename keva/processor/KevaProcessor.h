#pragma once

#include "keva/processor/AcxStatistics.h"
#include "keva/processor/EngineSettings.h"
#include "keva/processor/FactoryPresets.h"
#include "keva/processor/VoiceEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

// The KEVA audio processor, the same class in every build.
//
// Threading:
// - The host's audio thread (or its preparation thread) calls prepareToPlay
//   and processBlock. It owns the engine, the dry path, the fades and the
//   audiobook statistics, reads parameters only through their raw atomic
//   values, and never allocates, locks or waits there (the preview lock is
//   only ever tried).
// - The message thread runs everything else: the program interface,
//   loadPreset, applySuggestion, the A/B slots and the state functions. The
//   parameter tree is copied and replaced under the value-tree state's lock;
//   slotStates, currentSlot and currentPreset are touched only there.
// - The editor and file mode talk to the audio thread only through the
//   atomics below; file mode swaps the preview buffers while holding
//   previewLock and owns those buffers.
class KevaProcessor : public juce::AudioProcessor
{
public:
    KevaProcessor();
    ~KevaProcessor() override;

    const juce::String getName() const override { return "KEVA"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    // Defined with the editor (keva/editor), which builds on this class.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override { return currentPreset; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Message thread. Each is one undo transaction and notifies the host.
    void loadPreset (const FactoryPreset& preset);
    void applySuggestion (const EngineSettings& settings);
    void setParameterWithGesture (const juce::String& parameterId, float value);

    // Any thread: a snapshot of the six engine settings from the raw values.
    EngineSettings getEngineSettings() const noexcept;

    // A/B compare (message thread).
    void selectSlot (int index);
    void copyToOtherSlot();
    int getCurrentSlot() const noexcept { return currentSlot; }
    const juce::ValueTree& getSlotState (int index) const { return slotStates[(size_t) juce::jlimit (0, 1, index)]; }

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;

    // Published by the audio thread once per processed block.
    std::atomic<float> meterInMomentary { -70.0f };
    std::atomic<float> meterOutMomentary { -70.0f };
    std::atomic<float> meterOutShortTerm { -70.0f };
    std::atomic<float> meterOutIntegrated { -70.0f };
    std::atomic<float> meterOutPeak { -120.0f };
    std::atomic<float> meterLevelerGain { 0.0f };
    std::atomic<float> meterCompressorReduction { 0.0f };
    std::atomic<float> meterDeEsserReduction { 0.0f };
    std::atomic<float> meterLimiterReduction { 0.0f };
    std::atomic<float> meterCleanupReduction { 0.0f };
    std::atomic<bool> meterVoiceActive { false };
    std::atomic<float> meterRms { -120.0f };
    std::atomic<float> meterPeak { -120.0f };
    std::atomic<float> meterNoiseFloor { -120.0f };
    std::atomic<float> meterSeconds { 0.0f };
    std::atomic<bool> meterNoiseFloorValid { false };
    std::atomic<float> meterBeforeGain { 0.0f };
    // Input samples the audio thread replaced by silence (NaN or infinite)
    // before they reached the dry path or the engine, since construction.
    std::atomic<std::uint64_t> nonFiniteInputSamples { 0 };

    // Set by the editor.
    std::atomic<bool> resetRequested { false };
    std::atomic<bool> beforeEnabled { false };

    // File-mode preview. The pointers and the rate change only under previewLock.
    juce::SpinLock previewLock;
    const juce::AudioBuffer<float>* previewOriginal = nullptr;
    const juce::AudioBuffer<float>* previewProcessed = nullptr;
    double previewSourceRate = 48000.0;
    std::atomic<bool> fileModeActive { false };
    std::atomic<bool> previewPlaying { false };
    std::atomic<bool> previewUseProcessed { true };
    std::atomic<double> previewPosition { 0.0 };
    std::atomic<float> previewLevel { -120.0f };

private:
    template <typename Sample>
    void processSamples (juce::AudioBuffer<Sample>& buffer) noexcept;
    template <typename Sample>
    void processChunk (Sample* const* channels, int numChannels, int start, int length,
                       double bypassTarget, double beforeTarget) noexcept;
    template <typename Sample>
    void playFilePreview (juce::AudioBuffer<Sample>& buffer) noexcept;

    void clearOutputStatistics() noexcept;
    void updateLevelMatch (int chunkLength) noexcept;
    void publishMeters() noexcept;
    bool isBypassOn() const noexcept;

    VoiceEngine engine;
    std::vector<double> engineFrames; // one chunk of interleaved engine frames

    // Dry path: channels 0..n-1 are the delay rings, n..2n-1 the delayed
    // dry samples of the current chunk.
    juce::AudioBuffer<double> dryBuffer;
    int dryWritePos = 0;
    int dryDelaySamples = 0;

    double bypassMix = 0.0;
    double beforeMix = 0.0;
    double fadeStep = 1.0 / (0.02 * 48000.0);
    double levelMatchDb = 0.0;
    bool levelMatchValid = false;
    double currentSampleRate = 48000.0;

    AcxStatistics acx;

    std::atomic<float>* amountValue = nullptr;
    std::atomic<float>* brightnessValue = nullptr;
    std::atomic<float>* targetValue = nullptr;
    std::atomic<float>* lowCutValue = nullptr;
    std::atomic<float>* ceilingValue = nullptr;
    std::atomic<float>* pauseValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;

    int currentPreset = 0;
    int currentSlot = 0;
    std::array<juce::ValueTree, 2> slotStates;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KevaProcessor)
};

// The entry the format wrappers call to create the plug-in.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
