#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zel
{
// The rule for what a host may load into OBS's process: only a plug-in that
// the known-plug-in list already holds (same file and unique id). Any other
// file, such as one named by a scene collection, is first scanned out of
// process by the scanner program beside the module's library (through the
// sandboxed scanner); it is loaded only when that scan finds the plug-in, and
// the types found are added to the known list. Without the scanner program an
// unknown file is not loaded.
//
// A document may name thousands of unknown plug-ins: scans wait in one
// queue, served by at most maxWorkers threads of this vetting at once
// (started while scans wait, ending when none does; joined by the next start
// or the destructor), so an idle vetting holds no thread. Each file is
// scanned once however many requests name it while it waits or runs, and
// all of them get that scan's answer; the refusal is logged once per file.
//
// Threading contract: vet and the destructor are called on the
// message thread; the answer comes on the message thread, at once for a
// known plug-in, otherwise after the scan. The known list is touched only on
// the message thread. A request whose owner has gone (its token expired) gets
// no answer, and a file nobody alive waits for is not scanned. The destructor
// cuts every scan short and joins the workers; an answer still undelivered
// then is dropped.
class PluginFileVetting : private juce::AsyncUpdater
{
public:
    // allowed: the description to load (the known list's own entry); refused: the reason.
    using Answer = std::function<void (bool allowed, const juce::PluginDescription& toLoad, const juce::String& reason)>;

    static constexpr int defaultMaxWorkers = 2;

    explicit PluginFileVetting (juce::KnownPluginList& knownPlugins, int maxWorkers = defaultMaxWorkers);
    ~PluginFileVetting() override;

    // Whose request it is: the request lives while the owner keeps the token
    // alive (a graph replaces its token when it is cleared).
    using Token = std::shared_ptr<const int>;
    static Token makeToken() { return std::make_shared<const int> (0); }

    void vet (const juce::PluginDescription& requested, Answer answer, const Token& owner);

    // Who asks, for the log line of a refusal ("source 'Mic', filter 'Host'");
    // called on the message thread when the line is written.
    void setRequester (std::function<juce::String()> describe) { requester = std::move (describe); }

    // The known list's entry for the same plug-in, if there is one.
    static const juce::PluginDescription* findKnown (const juce::KnownPluginList& list, const juce::PluginDescription& requested,
                                                     juce::PluginDescription& storage);

    // What the workers have done so far (tests and the log): files whose scan
    // started, the most workers that ran at once, and those running now.
    int getNumScansStarted() const noexcept { return scansStarted.load(); }
    int getMostWorkersAtOnce() const;
    int getNumWorkersRunning() const;
    // Files queued or being scanned, answers not yet delivered included.
    int getNumFilesWaiting() const;

private:
    struct Waiter
    {
        juce::PluginDescription requested;
        Answer answer;
        std::weak_ptr<const int> owner;
    };

    struct Job
    {
        std::string key;
        juce::String file, formatName;
        std::vector<Waiter> waiters;
        bool started = false;
        std::atomic<bool> cancel { false };
        // Written by the worker before the job is handed to the message thread.
        bool scanned = false;
        juce::String error;
        juce::OwnedArray<juce::PluginDescription> found;
    };

    struct Worker
    {
        std::thread thread;
        bool done = false; // under lock: its loop has ended
    };

    void handleAsyncUpdate() override;
    void workerLoop (Worker& self);
    void startWorker();   // under lock
    void deliver (Job& job);
    static bool anyoneWaits (const Job& job);
    void dropUnwaitedFinished();
    void forget (const std::shared_ptr<Job>& job); // under lock

    juce::KnownPluginList& known;
    const int maxWorkers;
    std::function<juce::String()> requester;

    mutable std::mutex lock;
    bool stopping = false;
    int runningWorkers = 0, mostWorkers = 0;
    std::deque<std::shared_ptr<Job>> queue;              // not started yet
    std::map<std::string, std::shared_ptr<Job>> byFile;  // queued, running or awaiting delivery
    std::vector<std::shared_ptr<Job>> finished;          // awaiting delivery on the message thread
    std::size_t finishedAfterLastSweep = 0;
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<int> scansStarted { 0 };
};
} // namespace zel
