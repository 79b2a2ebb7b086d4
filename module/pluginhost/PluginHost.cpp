/*
 * Runs a hosted plug-in on blocks of planar audio, either directly on the calling thread or, in
 * multi-core mode, through two FIFOs and a job on the shared realtime pool. A new format or
 * processor state is only recorded by the caller; the message thread applies it later, driven by
 * the pendingWork bits. Configuration and state calls wait for processingLock and then the
 * processor's callback lock, while audio blocks and jobs only try them and give up. A save joins
 * dock placement and processor state into one text. Teardown closes the job before the processor
 * is freed.
 */
#include "PluginHost.h"

#include "module/core/Log.h"
#include "module/core/ObsSourceIdentity.h"
#include "module/core/ObsText.h"
#include "module/core/RealtimeThreadPool.h"
#include "module/core/RefusedStateText.h"
#include "module/devices/AudioRingBuffer.h"
#include "module/pluginhost/HostAudioProcessor.h"
#include "module/pluginhost/HostEditorComponent.h"
#include "module/pluginhost/JuceDock.h"
#include "module/pluginhost/MultiCoreJob.h"
#include "module/pluginhost/PluginHostStateText.h"
#include "module/core/RuntimeCounters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <obs.h>

#include <chrono>
#include <cmath>
#include <mutex>

namespace zel
{
namespace
{
    // Length given to each FIFO plane and to the job buffer; at 48000 Hz, 8192 samples are about
    // 171 ms.
    constexpr int fifoSamples = 8192;
    // Upper limit, 100 seconds, for the waits in teardown, state calls and leaving multi-core
    // mode; setJobWaitLimitMs replaces it.
    constexpr int defaultJobWaitMs = 100000;
    // configureProcessor gives a job in flight this long, then tries again at
    // the next block: a hanging plug-in never hangs the message thread.
    constexpr int configureJobWaitMs = 50;
    // How often a state text kept while the job was busy looks for an idle job.
    constexpr int stateRetryMs = 20;

    // The OBS settings key the state text is saved under (named in refusals).
    constexpr const char* stateKey = "mirovane_plugin_host";

    // Counts 1 to 8 get a named speaker layout and other counts plain discrete channels. The jmax
    // keeps the set from being empty: 0 or a negative count gives one discrete channel, 10 gives
    // ten.
    juce::AudioChannelSet canonicalSet (int n)
    {
        switch (n)
        {
            case 1: return juce::AudioChannelSet::mono();
            case 2: return juce::AudioChannelSet::stereo();
            case 3: return juce::AudioChannelSet::createLCR();
            case 4: return juce::AudioChannelSet::quadraphonic();
            case 5: return juce::AudioChannelSet::create5point0();
            case 6: return juce::AudioChannelSet::create5point1();
            case 7: return juce::AudioChannelSet::create7point0();
            case 8: return juce::AudioChannelSet::create7point1();
            default: return juce::AudioChannelSet::discreteChannels (juce::jmax (1, n));
        }
    }

    // Null entries are skipped, so a caller may pass a plane table with gaps.
    void silence (float** planes, int count, int numFrames)
    {
        for (int c = 0; c < count; ++c)
            if (planes[c] != nullptr)
                juce::FloatVectorOperations::clear (planes[c], numFrames);
    }
} // namespace

// Shared by three kinds of thread: the audio thread (process), pool workers (runJob) and the
// message thread (configuration, state text, dock). AsyncUpdater and Timer bring work to the
// message thread; the atomics and locks below carry the data between them.
class PluginHost::Impl : public juce::AsyncUpdater, private juce::Timer
{
public:
    Impl();
    ~Impl() override;

    void handleAsyncUpdate() override;
    // A state text that found the multi-core job busy is applied once the job is idle.
    void timerCallback() override;

    bool prepare (int numChannels, int maxBlockSize, double sampleRate);
    void process (float** planes, int numChannels, int numFrames, double sampleRate);
    void getState (std::string& out);
    void setState (const std::string& text);
    void setMultiCore (bool on);
    void configureProcessor (int n, int b, double r, int generation);
    void applyStateText (std::string text);
    void processMultiCore (float** planes, int numChannels, int numFrames);
    void showDock (bool visible);
    void applyDockTitle (const std::string& title);
    void ensureDock();
    // Runs fn on the message thread (now when called there) while this Impl lives.
    void onMessageThread (std::function<void (Impl&)> fn);
    static void runMultiCoreJob (void* job);
    void runJob();
    float getCpuLoad();
    int getLatencyMs();

    // Bit value 1 asks for a format change, 2 for applying the state text. Requests made before
    // the update runs merge: 1 and 2 together give 3, and one update does both.
    std::atomic<int> pendingWork { 0 };
    std::atomic<int> pendingChannels { 0 }, pendingBlockSize { 0 };
    std::atomic<double> pendingSampleRate { 0.0 };
    // Counts the calls of prepare, so that configureProcessor can tell whether a newer format came
    // in while it worked.
    std::atomic<int> formatGeneration { 0 };
    // Holds only the processor's part of a state text, guarded by stateLock; empty means that none
    // waits.
    std::string pendingStateText;
    juce::CriticalSection stateLock;
    // Audio thread: the FIFOs were emptied for the current stretch of multi-core mode. It stays
    // true after the mode is switched off until process has seen the job idle.
    bool multiCorePrimed = false;
    int blocksSincePrime = 0; // audio thread
    // Guards the processor. Where the callback lock is needed too, this one is taken first; the
    // reverse order could deadlock.
    juce::CriticalSection processingLock;
    std::unique_ptr<HostAudioProcessor> processor;

    std::atomic<bool> destroying { false };
    // Placement read from a state text waits here until a dock exists.
    SharedDockPlacement placement;
    std::string dockId, dockTitle;
    std::function<void()> dockVisibilityListener; // message thread
    // Made on the message thread at the first show; the dock owns the widget,
    // which owns the editor component (hence the weak pointer).
    std::unique_ptr<JuceDock> dock;
    juce::Component::SafePointer<HostEditorComponent> editorComponent;
    // Posted calls find this Impl through it; null once teardown has begun.
    std::shared_ptr<Impl*> self = std::make_shared<Impl*> (this);

    // Refers to the caller's planes without copying, so it is valid only during the process call
    // that set it.
    juce::AudioBuffer<float> directBuffer;
    juce::MidiBuffer directMidi;
    // The audio thread writes the input FIFO and reads the output FIFO; the job does the opposite.
    // Both have 2 * n planes for n channels.
    AudioRingBuffer inputFifo, outputFifo;
    juce::AudioBuffer<float> jobBuffer;
    juce::MidiBuffer jobMidi;
    std::shared_ptr<MultiCoreJob> job;

    // The format last given to prepare, which process compares with each block. The maximum block
    // size only grows.
    int recordedChannels = 0, recordedMaxBlock = 0;
    double recordedRate = 0.0;
    // True once the processor is configured for the recorded format; until then process leaves the
    // caller's audio as it came.
    std::atomic<bool> prepared { false };
    std::atomic<bool> multiCoreEnabled { false };
    // Blocks in which the job was not ready in time, either still busy around a mode change or
    // short of output.
    std::atomic<std::uint64_t> lateBlocks { 0 };
    std::atomic<int> jobWaitLimitMs { defaultJobWaitMs };

    juce::AudioProcessLoadMeasurer loadMeasurer;
    // Peak values for the meters, guarded by meterLock because the getters update them as they
    // read.
    float cpuPeak = 0.0f;
    double cpuPeakTime = 0.0;
    std::mutex meterLock;
    int latencyPeak = 0;
    std::chrono::steady_clock::time_point latencyPeakTime {};

    // A processor state refused as a whole, saved back while the processor is as it was.
    RefusedStateText refusedPart;
    // The module's reporter of refusals (set by PluginHost).
    std::function<void (const std::string& key, const std::string& what)> report = [] (const std::string&, const std::string&) {};

    // The last state text that getState produced or setState took: what a
    // save gives when the processor cannot be reached in time.
    std::string lastGoodState;
    std::mutex lastGoodLock;
};

// The four callbacks capture this object, so the destructor must clear them before the processor
// can outlive it.
PluginHost::Impl::Impl()
{
    processor = std::make_unique<HostAudioProcessor>();
    processor->multiCoreGetter = [this] { return multiCoreEnabled.load(); };
    processor->multiCoreSetter = [this] (bool on) { setMultiCore (on); };
    processor->cpuLoadProvider = [this] { return getCpuLoad(); };
    processor->latencyProvider = [this] { return getLatencyMs(); };
    job = MultiCoreJob::create();
    // Lets the static job function find its way back to this object.
    job->owner = this;
}

// Order matters: first posted calls, updates and the timer are cut off, then the editor lets go of
// the processor, then the job is closed, and only then is the plug-in unloaded. Freeing the
// processor earlier would pull it from under a running job.
PluginHost::Impl::~Impl()
{
    destroying.store (true);
    *self = nullptr;
    if (dock != nullptr)
    {
        dock->onShown = nullptr;
        dock->onHidden = nullptr;
        dock->onDockedChanged = nullptr;
    }
    cancelPendingUpdate();
    stopTimer();
    const std::lock_guard<std::mutex> meters (meterLock);
    // The editor (and the processor's editor in it) lets go of the processor first.
    if (editorComponent != nullptr)
        editorComponent->releaseProcessor();
    // Removes the dock (the front end deletes it, the widget and the component).
    const auto removeDock = [this] { dock.reset(); };

    // These capture this object. On the path below that leaves the processor in memory, they would
    // otherwise point to a destroyed Impl.
    processor->multiCoreGetter = nullptr;
    processor->multiCoreSetter = nullptr;
    processor->cpuLoadProvider = nullptr;
    processor->latencyProvider = nullptr;

    // No job queued in the pool or running may touch this module from here
    // on: a queued one finds the job closed, a running one is waited for.
    if (! job->close (jobWaitLimitMs.load()))
    {
        // The plug-in hangs inside a job: freeing what it runs on would be
        // worse than keeping it. The job record outlives us either way.
        logError ("PluginHost::Impl::dtor", "a multi-core job did not finish; the hosted plug-in is left in memory");
        (void) processor.release();
        removeDock();
        return;
    }

    {
        // With the lock held, no direct block can be inside the plug-in while it is unloaded.
        const juce::ScopedLock lock (processingLock);
        processor->suspendProcessing (true);
        processor->unloadPlugin();
        processor.reset();
    }
    removeDock();
}

// A posted call holds its own copy of the token. The destructor empties the token on the message
// thread, where the posted call also runs, so the check and the call cannot be split by a
// teardown. Without a message manager the call is dropped.
void PluginHost::Impl::onMessageThread (std::function<void (Impl&)> fn)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;
    if (mm->isThisTheMessageThread())
    {
        if (! destroying.load())
            fn (*this);
        return;
    }
    juce::MessageManager::callAsync ([token = self, fn = std::move (fn)] {
        if (*token != nullptr)
            fn (**token);
    });
}

// Message thread only. Does nothing when a dock exists, during teardown or when docks are not
// available, so callers must still expect a null dock afterwards.
void PluginHost::Impl::ensureDock()
{
    if (dock != nullptr || destroying.load() || ! JuceDock::isAvailable())
        return;
    auto* component = new HostEditorComponent (processor.get());
    editorComponent = component;
    dock = std::make_unique<JuceDock> (dockId, component, placement);
    dock->setTitle (dockTitle);
    // The component lives inside the dock's widget, so it may keep a plain pointer to the dock.
    auto* d = dock.get();
    component->isDocked = [d] { return d->isDocked(); };
    // The dock callbacks go through the weak pointer, because the component is deleted with the
    // widget and not by this object.
    dock->onShown = [this] { if (editorComponent != nullptr) editorComponent->createEditor(); };
    dock->onHidden = [this] { if (editorComponent != nullptr) editorComponent->closeEditor(); };
    dock->onDockedChanged = [this] (bool docked) {
        if (editorComponent != nullptr)
            editorComponent->setFloatingMode (! docked);
    };
    dock->onVisibilityChanged = [this] (bool) {
        // Looked up at the time of the call, so a listener set after the dock was made is still
        // reached.
        if (dockVisibilityListener)
            dockVisibilityListener();
    };
    // Content is built when the widget attaches the component.
    component->closeEditor();
    component->setVisible (false);
}

// Hiding does not create a dock. When there is none, also because docks are not available, only
// the wanted visibility is recorded for the next save or dock.
void PluginHost::Impl::showDock (bool visible)
{
    if (visible)
        ensureDock();
    if (dock != nullptr)
        dock->setVisible (visible);
    else
        placement.change ([visible] (DockPlacement& p) { p.visible = visible; });
}

// The title is kept even without a dock, since ensureDock applies it when one is made. An empty
// title leaves the old one in place.
void PluginHost::Impl::applyDockTitle (const std::string& title)
{
    if (title.empty())
        return;
    dockTitle = title;
    if (dock != nullptr)
        dock->setTitle (title);
}

// Also called from process on the audio thread, so it only records the format and asks for an
// update. True means recorded, not ready; isPrepared tells that.
bool PluginHost::Impl::prepare (int numChannels, int maxBlockSize, double sampleRate)
{
    recordedRate = sampleRate;
    recordedChannels = numChannels;
    // Keeping the largest size avoids endless reconfiguring when block sizes vary: after blocks of
    // 480 and 1024 the limit is 1024, and a later 480 fits without a change.
    recordedMaxBlock = juce::jmax (recordedMaxBlock, maxBlockSize);
    prepared.store (false);
    directMidi.ensureSize ((size_t) recordedMaxBlock);

    pendingChannels.store (numChannels);
    pendingBlockSize.store (recordedMaxBlock);
    pendingSampleRate.store (sampleRate);
    // Raised after the three values are stored, while the update reads it before them: whoever
    // sees the new number also sees values at least as new.
    formatGeneration.fetch_add (1);
    pendingWork.fetch_or (1);
    triggerAsyncUpdate();
    return true;
}

void PluginHost::Impl::handleAsyncUpdate()
{
    if (destroying.load())
        return;
    // Takes all bits at once; a request that arrives later sets its bit again and triggers its own
    // update. The format is handled before the state.
    const int work = pendingWork.exchange (0);
    if ((work & 1) != 0)
    {
        const int generation = formatGeneration.load();
        configureProcessor (pendingChannels.load(), pendingBlockSize.load(), pendingSampleRate.load(), generation);
    }
    if ((work & 2) != 0)
    {
        std::string text;
        {
            // The text is moved out first, because applying it can wait long for the job and
            // setState must not be blocked on stateLock meanwhile.
            const juce::ScopedLock lock (stateLock);
            text = std::move (pendingStateText);
            pendingStateText.clear();
        }
        if (! text.empty())
            applyStateText (std::move (text));
    }
}

void PluginHost::Impl::timerCallback()
{
    if (destroying.load())
    {
        stopTimer();
        return;
    }
    // Never waits here: the message thread only looks until the job is idle.
    if (! job->isIdle())
        return;
    // Stopped before the update, since applyStateText starts the timer again if the job has become
    // busy. The direct call also handles a format request that is pending.
    stopTimer();
    pendingWork.fetch_or (2);
    handleAsyncUpdate();
}

// Every early return leaves prepared false, so audio passes unchanged and the next block asks for
// the format again through process.
void PluginHost::Impl::configureProcessor (int n, int b, double r, int generation)
{
    if (! job->waitForIdle (configureJobWaitMs))
        return; // the next block asks again

    const juce::ScopedLock lock (processingLock);
    const juce::ScopedLock callback (processor->getCallbackLock());
    if (prepared.load())
        processor->releaseResources();

    // Two input buses and one output bus of n channels each. For stereo that makes 4 input and 2
    // output channels, which matches the 2 * n planes handed to processBlock; the output lands in
    // the first n.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (canonicalSet (n));
    layout.inputBuses.add (canonicalSet (n));
    layout.outputBuses.add (canonicalSet (n));
    if (! processor->checkBusesLayoutSupported (layout))
        return;
    processor->setBusesLayout (layout);
    processor->setRateAndBufferSizeDetails (r, b);
    processor->prepareToPlay (r, b);

    // The pool is created and started here so that the audio thread has neither to do.
    if (auto* pool = RealtimeThreadPool::getInstance())
    {
        if (! pool->isRunning())
            pool->initialize (0);
        if (! std::isfinite (r) || r <= 0.0 || b <= 0)
            logError ("RealtimeThreadPool::configureAudioProcessing", "invalid audio timing");
    }
    loadMeasurer.reset (r, b);

    inputFifo.setSize (2 * n, fifoSamples);
    outputFifo.setSize (2 * n, fifoSamples);
    // Allocated at full length now; the last argument lets the job shrink it to a chunk later
    // without allocating.
    jobBuffer.setSize (2 * n, fifoSamples, false, false, true);
    jobMidi.ensureSize (8192);

    // A format recorded while this ran is configured by its own update.
    if (generation == formatGeneration.load())
        prepared.store (true);
}

// Expects 2 * numChannels planes. Depending on the mode, the block is processed in place or
// exchanged with the FIFOs. A block of a new format only triggers prepare and keeps its input.
void PluginHost::Impl::process (float** planes, int numChannels, int numFrames, double sampleRate)
{
    if (planes == nullptr || numFrames <= 0)
        return;
    // A larger block, another channel count or another rate needs a new configuration; a smaller
    // block does not.
    if (! prepared.load() || numChannels != recordedChannels || numFrames > recordedMaxBlock || sampleRate != recordedRate)
    {
        prepare (numChannels, numFrames, sampleRate);
        return;
    }

    // Never creates the pool on the audio thread. While the pool is missing or not running, the
    // block is processed directly even in multi-core mode.
    auto* pool = RealtimeThreadPool::getInstanceWithoutCreating();
    if (multiCoreEnabled.load() && pool != nullptr && pool->isRunning())
    {
        processMultiCore (planes, numChannels, numFrames);
        return;
    }

    const int planeCount = 2 * numChannels;
    if (multiCorePrimed)
    {
        // Leaving multi-core mode: the audio thread never waits for the job.
        if (! job->isIdle())
        {
            lateBlocks.fetch_add (1);
            RuntimeCounters::noteSilentBlock();
            silence (planes, planeCount, numFrames);
            return;
        }
        // Output still lying in the FIFO is not played; the next priming discards it.
        multiCorePrimed = false;
    }

    // Only tried: when the message thread holds the lock, for example while loading a state, this
    // block becomes silence and the audio thread is not held up.
    const juce::ScopedTryLock lock (processingLock);
    if (! lock.isLocked() || processor == nullptr)
    {
        if (! lock.isLocked())
            RuntimeCounters::noteSkippedLock();
        RuntimeCounters::noteSilentBlock();
        silence (planes, planeCount, numFrames);
        return;
    }
    const juce::ScopedTryLock callback (processor->getCallbackLock());
    if (! callback.isLocked())
    {
        RuntimeCounters::noteSkippedLock();
        RuntimeCounters::noteSilentBlock();
        silence (planes, planeCount, numFrames);
        return;
    }

    directBuffer.setDataToReferTo (planes, planeCount, numFrames);
    directMidi.clear();
    // While the processor is suspended, the planes keep their input.
    if (! processor->isSuspended())
    {
        const juce::AudioProcessLoadMeasurer::ScopedTimer timer (loadMeasurer, numFrames);
        processor->processBlock (directBuffer, directMidi);
    }
}

// Stores the new block, plays what earlier jobs have finished and then posts a job, so output
// trails input. With 480-frame blocks the first one finds nothing ready and is all zeros, which
// does not count as late; the second plays the first one's 480 frames, or counts as late if the
// job is not done.
void PluginHost::Impl::processMultiCore (float** planes, int numChannels, int numFrames)
{
    const int planeCount = 2 * numChannels;
    if (! multiCorePrimed)
    {
        // The job is idle here: it was waited for when the mode was left,
        // and a later job is only posted from this thread after priming.
        if (! job->isIdle())
        {
            lateBlocks.fetch_add (1);
            RuntimeCounters::noteSilentBlock();
            silence (planes, planeCount, numFrames);
            return;
        }
        // Emptied only while the job is idle, because the job works on the same FIFOs and buffers.
        inputFifo.reset();
        outputFifo.reset();
        jobBuffer.clear();
        jobMidi.clear();
        multiCorePrimed = true;
        blocksSincePrime = 0;
    }

    inputFifo.write (planes, planeCount, numFrames);

    // Read once, so that all planes get the same number of frames even if the job adds output
    // meanwhile.
    const int ready = outputFifo.getNumReady();
    const int m = juce::jmin (numFrames, ready);
    for (int c = 0; c < planeCount; ++c)
    {
        // The flag is true only for the last plane: the planes before it must be read from the
        // same position.
        outputFifo.readChannel (planes[c], c, m, c == planeCount - 1);
        if (numFrames > m)
            juce::FloatVectorOperations::clear (planes[c] + m, numFrames - m);
    }
    // From the second block after priming on, a short block means the job is late.
    if (m < numFrames && blocksSincePrime > 0)
    {
        lateBlocks.fetch_add (1);
        RuntimeCounters::noteSilentBlock();
    }
    // Only zero or not matters, so the counter stops at 2 and cannot overflow.
    blocksSincePrime = juce::jmin (blocksSincePrime + 1, 2);

    // A job is still queued or running. This block stays in the input FIFO, and a later pass of
    // the job takes it along.
    if (! job->tryClaim())
        return;
    auto* pool = RealtimeThreadPool::getInstanceWithoutCreating();
    // Posting wakes a worker for the job; waking every worker would cost this
    // thread a system call for each of them.
    if (pool != nullptr && pool->tryPost (&Impl::runMultiCoreJob, job->postArgument()))
        return;
    // No job was posted, so the claim must be given back; otherwise the job would count as busy
    // and no later block could post one.
    job->abandonClaim();
}

// The pool takes a plain function and a pointer. It gets the job record and not this object,
// because a queued job may come up after the Impl is gone.
void PluginHost::Impl::runMultiCoreJob (void* argument)
{
    MultiCoreJob::run (argument, [] (MultiCoreJob& j) { static_cast<Impl*> (j.owner)->runJob(); });
}

// Runs on a pool worker. If a lock is taken it leaves at once, and the input stays in the FIFO for
// the next job.
void PluginHost::Impl::runJob()
{
    const juce::ScopedTryLock lock (processingLock);
    if (! lock.isLocked() || processor == nullptr)
    {
        if (! lock.isLocked())
            RuntimeCounters::noteSkippedLock();
        return;
    }
    const juce::ScopedTryLock callback (processor->getCallbackLock());
    if (! callback.isLocked())
    {
        RuntimeCounters::noteSkippedLock();
        return;
    }

    const int block = processor->getBlockSize();
    if (block <= 0)
        return;
    const int planeCount = juce::jmin (inputFifo.getNumChannels(), jobBuffer.getNumChannels());
    // A snapshot: frames that the audio thread adds during the loop are left for the next job.
    int remaining = inputFifo.getNumReady();
    while (remaining > 0)
    {
        // No chunk exceeds the block size the processor was prepared for. With a block of 480 and
        // 1000 frames ready, the chunks are 480, 480 and 40; remaining goes 1000, 520, 40, -440
        // and the loop ends.
        const int chunk = juce::jmin (block, remaining);
        jobBuffer.setSize (planeCount, chunk, false, false, true);
        for (int c = 0; c < planeCount; ++c)
            inputFifo.readChannel (jobBuffer.getWritePointer (c), c, chunk, c == planeCount - 1);
        jobMidi.clear();
        if (! processor->isSuspended())
        {
            const juce::AudioProcessLoadMeasurer::ScopedTimer timer (loadMeasurer, chunk);
            processor->processBlock (jobBuffer, jobMidi);
        }
        // Processed frames that do not fit in the output FIFO are dropped, because waiting for the
        // audio thread would hold up the worker.
        const int room = juce::jmin (chunk, outputFifo.getNumFree());
        for (int c = 0; c < planeCount; ++c)
            outputFifo.writeChannel (jobBuffer.getReadPointer (c), c, room, c == planeCount - 1);
        remaining -= block;
    }
}

// The exchange makes a repeated call with the same value do nothing. The flag may be set before
// the pool runs, since process goes on directly until it does.
void PluginHost::Impl::setMultiCore (bool on)
{
    const bool previous = multiCoreEnabled.exchange (on);
    if (on && ! previous)
    {
        if (auto* pool = RealtimeThreadPool::getInstance())
            if (! pool->isRunning())
                pool->initialize (0);
    }
    else if (! on && previous)
    {
        // The result may be ignored: if the job is still busy after the wait, process stays silent
        // until it is idle.
        job->waitForIdle (jobWaitLimitMs.load());
    }
}

// Message thread. Needs an idle job, because the state must not change while a job is inside the
// plug-in.
void PluginHost::Impl::applyStateText (std::string text)
{
    if (! job->waitForIdle (jobWaitLimitMs.load()))
    {
        // Kept, not dropped: a save meanwhile writes it back, and the timer
        // applies it once the job is idle (a newer text that came meanwhile wins).
        logWarning ("PluginHost::setState", "the multi-core job is busy; the state waits");
        {
            // setState may have stored a newer text since this one was taken out, so it is put
            // back only into an empty slot.
            const juce::ScopedLock lock (stateLock);
            if (pendingStateText.empty())
                pendingStateText = std::move (text);
        }
        startTimer (stateRetryMs);
        return;
    }
    const juce::ScopedLock lock (processingLock);
    const juce::ScopedLock callback (processor->getCallbackLock());
    processor->setStateInformation (text.data(), (int) text.size());

    const auto refusal = processor->getLastStateRefusal();
    if (! refusal.state.empty())
    {
        // The processor stays as it was; a save writes the text back until the user sets it up anew.
        juce::MemoryBlock own;
        // The processor's own state is kept beside the refused text, so that a later save can tell
        // whether the processor has changed since.
        processor->getStateInformation (own);
        refusedPart.refuse (std::move (text), std::string (static_cast<const char*> (own.getData()), own.getSize()));
        report (stateKey, refusal.state + refusedStateOutcome);
    }
    else
    {
        refusedPart.clear();
        report (stateKey, {});
    }
    report (std::string (stateKey) + " inner_state", refusal.innerState);
}

// The processor part comes from one of three places: a text that still waits, the last known text
// when the job stays busy, or the processor itself. With no processor the result is empty.
void PluginHost::Impl::getState (std::string& out)
{
    // The dock may only be asked on the message thread; a save from another thread uses the
    // placement recorded last.
    if (dock != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        dock->capture(); // the dock may have been moved since its last signal
    const auto where = placement.read();
    PluginHostStateText::Lines lines;
    lines.multiCore = multiCoreEnabled.load();
    lines.dockVisible = where.visible;
    if (where.seen)
    {
        lines.dockFloating = where.floating;
        lines.dockArea = where.floating ? 0 : where.area;
        lines.dockGeometry = where.geometry;
    }
    else
    {
        // Without a dock the placement read from the last state is written back.
        lines.dockFloating = where.restoreFloating.value_or (where.floating);
        // An area that is unset or 0 is written as 0; a positive one, such as 2, is written back
        // as it is.
        lines.dockArea = where.restoreArea.value_or (0) > 0 ? *where.restoreArea : 0;
        if (where.restoreGeometry)
            lines.dockGeometry = *where.restoreGeometry;
    }

    std::string waiting;
    {
        const juce::ScopedLock lock (stateLock);
        waiting = pendingStateText;
    }

    std::string processorPart;
    if (! waiting.empty())
    {
        processorPart = waiting; // not applied yet: the processor still holds the older state
    }
    else if (! job->waitForIdle (jobWaitLimitMs.load()))
    {
        // The whole earlier text is returned, so its mode and placement lines are also those of
        // that time.
        const std::lock_guard<std::mutex> guard (lastGoodLock);
        out = lastGoodState;
        logWarning ("PluginHost::getState", "the multi-core job is busy; the last saved state is kept");
        return;
    }
    else
    {
        const juce::ScopedLock lock (processingLock);
        if (processor == nullptr)
        {
            out.clear();
            return;
        }
        juce::MemoryBlock block;
        {
            // The callback lock is held just for reading the state, not for building the text.
            const juce::ScopedLock callback (processor->getCallbackLock());
            processor->getStateInformation (block);
        }
        processorPart = refusedPart.toSave (std::string (static_cast<const char*> (block.getData()), block.getSize()));
    }

    out = PluginHostStateText::write (lines, processorPart);
    const std::lock_guard<std::mutex> guard (lastGoodLock);
    lastGoodState = out;
}

// The mode and the placement take effect here, so a save right after sees them; the processor's
// part waits for the message thread. An empty text changes nothing.
void PluginHost::Impl::setState (const std::string& text)
{
    if (text.empty())
        return;
    {
        const std::lock_guard<std::mutex> guard (lastGoodLock);
        // Kept before parsing, so that a save has this text to fall back on if the job stays busy.
        lastGoodState = text;
    }
    auto parsed = PluginHostStateText::parse (text);
    if (parsed.multiCore)
        setMultiCore (*parsed.multiCore);
    // Values missing from the text leave the present ones alone. The restore values are the ones
    // getState writes back as long as no dock has been seen.
    placement.change ([&parsed] (DockPlacement& p) {
        if (parsed.floating)
            p.restoreFloating = parsed.floating;
        if (parsed.area)
            p.restoreArea = *parsed.area > 0 ? parsed.area : std::nullopt;
        if (parsed.geometry)
            p.restoreGeometry = parsed.geometry;
        // The text can only switch the dock on; one without this entry does not hide a visible
        // dock.
        if (parsed.show)
            p.visible = true;
    });
    if (parsed.show)
        onMessageThread ([] (Impl& i) { i.showDock (true); });

    {
        const juce::ScopedLock lock (stateLock);
        // Replaces an older text that still waits. An empty part clears it, and the update then
        // applies nothing.
        pendingStateText = std::move (parsed.processorPart);
    }
    pendingWork.fetch_or (2);
    triggerAsyncUpdate();
}

// Holds a peak for 3 seconds, judged only when called: after 0.40 at 0 ms, a load of 0.10 at 1000
// ms still returns 0.40, and at 3001 ms it returns 0.10.
float PluginHost::Impl::getCpuLoad()
{
    const std::lock_guard<std::mutex> guard (meterLock);
    const auto load = (float) loadMeasurer.getLoadAsProportion();
    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (load >= cpuPeak || now - cpuPeakTime > 3000.0)
    {
        cpuPeak = load;
        cpuPeakTime = now;
    }
    return cpuPeak;
}

// Adds the frames waiting in the output FIFO in multi-core mode: a plug-in latency of 480 plus 480
// waiting at 48000 Hz gives 20 ms. That fill level changes from block to block, so this mode
// returns a held peak, while direct mode returns the present value.
int PluginHost::Impl::getLatencyMs()
{
    const std::lock_guard<std::mutex> guard (meterLock);
    const double rate = pendingSampleRate.load();
    // Written as a negated comparison so that a rate that is not a number is turned away too.
    if (! (rate > 0.0) || processor == nullptr)
        return 0;
    auto* plugin = processor->getPlugin();
    if (plugin == nullptr)
        return 0;
    const bool multi = multiCoreEnabled.load();
    int samples = plugin->getLatencySamples();
    if (multi)
        samples += outputFifo.getNumReady();
    const int ms = samples > 0 ? (int) std::lround (samples / rate * 1000.0) : 0;
    const auto now = std::chrono::steady_clock::now();
    if (ms >= latencyPeak)
    {
        latencyPeak = ms;
        latencyPeakTime = now;
    }
    else if (std::chrono::duration_cast<std::chrono::milliseconds> (now - latencyPeakTime).count() > 3000)
    {
        latencyPeak = ms;
    }
    return multi ? latencyPeak : ms;
}

//==============================================================================
PluginHost::PluginHost() : impl (std::make_unique<Impl>())
{
    impl->report = [this] (const std::string& key, const std::string& what) { reportRefused (key, what); };
}

// The Impl has to be destroyed on the message thread, where its dock and editor live. From another
// thread the raw pointer is handed to the posted call, which then owns it.
PluginHost::~PluginHost()
{
    auto* owned = impl.release();
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        delete owned;
        return;
    }
    destroyOnMessageThread ([owned] { delete owned; }, 200);
}

// The identifier is read before the lock is taken, because audio blocks that meet the lock turn
// silent. A null parent stores an empty identifier.
void PluginHost::setOwnerSource (obs_source_t* parent)
{
    const auto uuid = parent != nullptr ? obsx::getSourceIdentifier (parent) : juce::String();
    const juce::ScopedLock lock (impl->processingLock);
    impl->processor->setOwnerSourceUuid (uuid);
}

// Must come before the dock is first shown, because the id is handed over only when the dock is
// made. An identifier abc gives mirovane_pluginhost_abc; an empty one keeps the present id.
void PluginHost::setDockId (const std::string& filterUuid)
{
    if (! filterUuid.empty())
        impl->dockId = "mirovane_pluginhost_" + filterUuid;
}

void PluginHost::setFilterName (const std::string& name)
{
    const juce::ScopedLock lock (impl->processingLock);
    impl->processor->setFilterName (obsx::textFromObs (name.c_str()));
}

// The processor gets the name at once, even an empty one; the dock title follows on the message
// thread and ignores an empty name.
void PluginHost::setDockTitle (const std::string& title)
{
    setFilterName (title);
    if (! title.empty())
        impl->onMessageThread ([title] (Impl& i) { i.applyDockTitle (title); });
}

bool PluginHost::prepare (int numChannels, int maxBlockSize, double sampleRate)
{
    return impl != nullptr && impl->prepare (numChannels, maxBlockSize, sampleRate);
}

void PluginHost::process (float** planes, int numChannels, int numFrames, double sampleRate)
{
    impl->process (planes, numChannels, numFrames, sampleRate);
}

void PluginHost::getState (std::string& out)      { impl->getState (out); }
void PluginHost::setState (const std::string& text) { impl->setState (text); }

void PluginHost::setVisible (bool visible)
{
    // Kept at once (a save right after sees it), shown on the message thread.
    impl->placement.change ([visible] (DockPlacement& p) { p.visible = visible; });
    impl->onMessageThread ([visible] (Impl& i) { i.showDock (visible); });
}

// Null until the dock has first been made, and again once the widget has deleted the component.
juce::Component* PluginHost::getWindowComponent() { return impl->editorComponent.getComponent(); }

// Tells the recorded visibility, which setVisible changes before the dock itself follows.
bool PluginHost::isDockVisible() const { return impl->placement.read().visible; }

// Set through the message thread, because the dock callback reads the listener there without a
// lock.
void PluginHost::setDockVisibilityListener (std::function<void()> listener)
{
    impl->onMessageThread ([listener = std::move (listener)] (Impl& i) { i.dockVisibilityListener = listener; });
}

// The larger of the input and output totals: 4 in and 2 out give 4. Without a loaded plug-in the
// answer is 2.
int PluginHost::getHostedChannelCount() const
{
    if (auto* plugin = impl->processor->getPlugin())
        return juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    return 2;
}

bool PluginHost::isMultiCoreEnabled() const { return impl->multiCoreEnabled.load(); }
void PluginHost::setMultiCore (bool on)     { impl->setMultiCore (on); }
float PluginHost::getCpuLoad()              { return impl->getCpuLoad(); }
int PluginHost::getLatencyMs()              { return impl->getLatencyMs(); }
bool PluginHost::isPrepared() const         { return impl->prepared.load(); }
std::uint64_t PluginHost::getLateBlockCount() const { return impl->lateBlocks.load(); }
// The Impl keeps ownership, so the pointer must not be deleted or used after this host is gone.
HostAudioProcessorImpl* PluginHost::getProcessor() const { return impl->processor.get(); }
bool PluginHost::waitForJobIdle (int ms)    { return impl->job->waitForIdle (ms); }
// A negative limit becomes 0: -5 is stored as 0.
void PluginHost::setJobWaitLimitMs (int ms) { impl->jobWaitLimitMs.store (juce::jmax (0, ms)); }
} // namespace zel
