/*
 * Lets tests run audio device code without hardware. A test describes devices in a FakeWorld;
 * FakeDeviceType lists the plugged ones at each scan and creates FakeDevices that share the same
 * world. A device copies its spec once, when constructed, but asks the world for the plug state on
 * open and before each block of its thread, so setPlugged() reaches a running device. Constant
 * input buffers go through the callback into output buffers, whose last samples are published as
 * atomics. A device must be opened before it is started.
 */
#pragma once

// A device type of our own for the audio server tests: devices with their own
// callback thread, that can be unplugged and replugged, or refuse to open.
// Every device feeds channel c a constant 0.1 * (c + 1) and keeps the last
// block it was given on each output.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zel::test
{
struct FakeDeviceSpec
{
    int numInputs = 2;
    int numOutputs = 2;
    double sampleRate = 48000.0;
    int blockSize = 256;
    bool plugged = true;
    bool failOpen = false;
    bool manual = false; // no callback thread: whoever holds the device drives its callback
};

// The machine the fake devices live on; shared by the test and the device type
// (which the server's device manager owns).
class FakeWorld
{
public:
    // Replaces the whole spec of a name already present. Devices created earlier keep their own
    // copy, so of the new values only the plug state reaches them.
    void add (const juce::String& name, FakeDeviceSpec spec)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        specs[name] = spec;
    }

    void setPlugged (const juce::String& name, bool plugged)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        specs[name].plugged = plugged;
        ++generation;
    }

    // An unknown name counts as unplugged and is not added. gen receives the number of
    // setPlugged() calls so far, read under the same lock as the state: unplugging and replugging
    // between two checks leaves the state true but raises the number by two.
    bool isPlugged (const juce::String& name, int* gen = nullptr)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (gen != nullptr)
            *gen = generation;
        auto found = specs.find (name);
        return found != specs.end() && found->second.plugged;
    }

    // Returns a copy, usable without the lock. An unknown name is added with the default spec, and
    // from then on counts as plugged.
    FakeDeviceSpec spec (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return specs[name];
    }

    // A device without channels in the asked direction is left out: with 2 inputs and 0 outputs it
    // appears among the inputs only. The names come in the map's sorted order, not the order they
    // were added.
    juce::StringArray pluggedNames (bool inputs)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        juce::StringArray names;
        for (const auto& [name, s] : specs)
            if (s.plugged && (inputs ? s.numInputs : s.numOutputs) > 0)
                names.add (name);
        return names;
    }

    void recordOpenAttempt (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        attempts[name].push_back (juce::Time::getMillisecondCounterHiRes());
    }

    std::vector<double> openAttempts (const juce::String& name)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return attempts[name];
    }

    // Raised by a successful open and lowered by whichever clears deviceOpen first, close() or the
    // device's thread after an unplug.
    std::atomic<int> openDevices { 0 };

private:
    std::mutex mutex;
    std::map<juce::String, FakeDeviceSpec> specs;
    std::map<juce::String, std::vector<double>> attempts;
    int generation = 0;
};

class FakeDevice : public juce::AudioIODevice, private juce::Thread
{
public:
    FakeDevice (const juce::String& name, const juce::String& typeName, std::shared_ptr<FakeWorld> w)
        : juce::AudioIODevice (name, typeName), juce::Thread ("fake device " + name), world (std::move (w)),
          spec (world->spec (name))
    {
    }

    // The thread uses the members, so it has to end before they are destroyed.
    ~FakeDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return names ("out ", spec.numOutputs); }
    juce::StringArray getInputChannelNames() override { return names ("in ", spec.numInputs); }
    juce::Array<double> getAvailableSampleRates() override { return { spec.sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, spec.blockSize, 2048 }; }
    int getDefaultBufferSize() override { return spec.blockSize; }

    // The requested rate and block size are ignored; the device runs at those of its spec. A
    // returned text means failure, an empty string success.
    juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int) override
    {
        // Noted before the checks below, so refused attempts are counted too.
        world->recordOpenAttempt (getName());
        if (spec.failOpen)
            return "device refused";
        if (! world->isPlugged (getName()))
            return "device is gone";
        // Drops requested channels the device lacks: bits 0 to 3 asked of a device with 2 inputs
        // leave bits 0 and 1.
        activeIns = ins & allBits (spec.numInputs);
        activeOuts = outs & allBits (spec.numOutputs);
        inputs.setSize (juce::jmax (1, spec.numInputs), spec.blockSize);
        outputs.setSize (juce::jmax (1, spec.numOutputs), spec.blockSize);
        for (int ch = 0; ch < spec.numInputs; ++ch)
            juce::FloatVectorOperations::fill (inputs.getWritePointer (ch), 0.1f * (float) (ch + 1), spec.blockSize);
        deviceOpen = true;
        ++world->openDevices;
        return {};
    }

    void close() override
    {
        stop();
        if (deviceOpen.exchange (false))
            --world->openDevices;
    }

    bool isOpen() override { return deviceOpen; }

    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (! deviceOpen || cb == nullptr)
            return;
        // Ends an earlier run first, so its callback hears audioDeviceStopped() before the new one
        // is prepared.
        stop();
        // Comes before the callback is stored and the thread started, so that preparation is
        // finished when the first block arrives.
        cb->audioDeviceAboutToStart (this);
        {
            const std::lock_guard<std::mutex> lock (callbackLock);
            callback = cb;
        }
        if (! spec.manual)
            startThread (juce::Thread::Priority::high);
    }

    void stop() override
    {
        // The thread is stopped before the callback is taken away, and audioDeviceStopped() is
        // called after the lock is released.
        stopThread (2000);
        juce::AudioIODeviceCallback* previous = nullptr;
        {
            const std::lock_guard<std::mutex> lock (callbackLock);
            // Taking the pointer out makes a repeated stop(), such as the one in close(), notify
            // the callback only once per start.
            previous = std::exchange (callback, nullptr);
        }
        if (previous != nullptr)
            previous->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return spec.blockSize; }
    double getCurrentSampleRate() override { return spec.sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
    juce::BigInteger getActiveInputChannels() const override { return activeIns; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // The last sample the device was given on outputs 0 and 1.
    std::atomic<float> lastOut0 { 0.0f }, lastOut1 { 0.0f };
    std::atomic<int> blocks { 0 };

private:
    static juce::BigInteger allBits (int n)
    {
        juce::BigInteger b;
        if (n > 0)
            b.setRange (0, n, true);
        return b;
    }

    static juce::StringArray names (const juce::String& prefix, int n)
    {
        juce::StringArray result;
        for (int i = 0; i < n; ++i)
            result.add (prefix + juce::String (i + 1));
        return result;
    }

    void run() override
    {
        // With 256 samples at 48000 Hz a block lasts about 5.33 ms.
        const double periodMs = 1000.0 * spec.blockSize / spec.sampleRate;
        double next = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            // An unplugged device dies under its user: it stops calling back
            // and reports itself closed.
            if (! world->isPlugged (getName()))
            {
                // The exchange keeps a later close() from lowering the count again. The callback
                // stays stored, so it gets audioDeviceStopped() only when stop() is called. A
                // manual device has no such thread and stays open when unplugged.
                if (deviceOpen.exchange (false))
                    --world->openDevices;
                return;
            }

            {
                // Held for the whole block, so the callback cannot be exchanged while it is being
                // called.
                const std::lock_guard<std::mutex> lock (callbackLock);
                if (callback != nullptr)
                {
                    callback->audioDeviceIOCallbackWithContext (inputs.getArrayOfReadPointers(), activeIns.countNumberOfSetBits(),
                                                                outputs.getArrayOfWritePointers(), activeOuts.countNumberOfSetBits(),
                                                                spec.blockSize, {});
                    if (spec.numOutputs > 0)
                        lastOut0 = outputs.getSample (0, spec.blockSize - 1);
                    if (spec.numOutputs > 1)
                        lastOut1 = outputs.getSample (1, spec.blockSize - 1);
                    ++blocks;
                }
            }

            // Deadlines advance by the exact period, so rounding each wait up does not add up:
            // 5.33 ms waits 6, and the next wait is about 4.67, rounded to 5. A late block
            // restarts the schedule from now instead of sending a burst to catch up.
            next += periodMs;
            const double wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::wait ((int) std::ceil (wait));
            else
                next = juce::Time::getMillisecondCounterHiRes();
        }
    }

    std::shared_ptr<FakeWorld> world;
    const FakeDeviceSpec spec;
    std::atomic<bool> deviceOpen { false };
    juce::BigInteger activeIns, activeOuts;
    juce::AudioBuffer<float> inputs, outputs;
    std::mutex callbackLock;
    juce::AudioIODeviceCallback* callback = nullptr;
};

class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    FakeDeviceType (const juce::String& typeName, std::shared_ptr<FakeWorld> w)
        : juce::AudioIODeviceType (typeName), world (std::move (w))
    {
    }

    // Takes a snapshot of the names: plugging or unplugging shows in getDeviceNames() only after
    // another scan.
    void scanForDevices() override
    {
        inputNames = world->pluggedNames (true);
        outputNames = world->pluggedNames (false);
    }

    juce::StringArray getDeviceNames (bool wantInputNames) const override { return wantInputNames ? inputNames : outputNames; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        return d != nullptr ? (asInput ? inputNames : outputNames).indexOf (d->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }

    // One device serves both directions, so the output name is used and the input name only if
    // that is empty. An unplugged name gives nullptr, without an open attempt being recorded. The
    // caller owns the result.
    juce::AudioIODevice* createDevice (const juce::String& out, const juce::String& in) override
    {
        const auto name = out.isNotEmpty() ? out : in;
        if (! world->isPlugged (name))
            return nullptr;
        auto* device = new FakeDevice (name, getTypeName(), world);
        const std::lock_guard<std::mutex> lock (devicesLock);
        lastCreated = device;
        return device;
    }

    // Tells listeners (the device manager, hence the server) that the list changed.
    void announceChange() { callDeviceChangeListeners(); }

    // Not an owning pointer: it is valid only while the device's owner keeps it alive. The lock
    // guards the pointer, not the device's lifetime.
    FakeDevice* lastCreatedDevice()
    {
        const std::lock_guard<std::mutex> lock (devicesLock);
        return lastCreated;
    }

private:
    std::shared_ptr<FakeWorld> world;
    juce::StringArray inputNames, outputNames;
    std::mutex devicesLock;
    FakeDevice* lastCreated = nullptr;
};
} // namespace zel::test
