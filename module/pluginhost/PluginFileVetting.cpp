/*
 * Decides whether a requested plug-in may be loaded, by looking it up in the known list or by
 * scanning its file in a child process. vet() answers a known plug-in at once; otherwise the
 * request joins a job, which goes through queue to a worker thread and then through finished to
 * handleAsyncUpdate(), where deliver() extends the known list and answers. One mutex guards the
 * job map, both lists and the worker records; it is released during scans and answers. A request
 * whose owner token has expired gets no answer from a job.
 */
#include "PluginFileVetting.h"

#include "module/core/Log.h"
#include "module/pluginhost/SandboxedScanner.h"

#include <algorithm>

namespace zel
{
namespace
{
    constexpr const char* category = "PluginFileVetting::vet";

    // The scanner program beside the module's library, one child process per
    // file. Without the program nothing is scanned in this process: an
    // unknown file then stays unloaded.
    bool scanOutOfProcess (const juce::String& file, const juce::String& formatName,
                           juce::OwnedArray<juce::PluginDescription>& found, juce::String& error,
                           const std::atomic<bool>& cancel)
    {
        const auto program = SandboxedScanner::getScannerExecutable();
        if (! program.existsAsFile())
        {
            error = "no scanner program at " + program.getFullPathName();
            return false;
        }
        juce::AudioPluginFormatManager formats;
        formats.addDefaultFormats();
        for (int i = 0; i < formats.getNumFormats(); ++i)
        {
            auto* format = formats.getFormat (i);
            if (format->getName() != formatName)
                continue;
            SandboxedScanner scanner (program);
            // The flag lives in the job, which the worker's shared pointer keeps alive throughout
            // the scan.
            scanner.setCancelFlag (&cancel);
            scanner.findPluginTypesFor (*format, found, file);
            // A scan that finds nothing without a recorded failure still counts as scanned;
            // deliver() words that case differently.
            if (! scanner.getFailedScans().empty())
            {
                error = "the scanner program could not scan it";
                return false;
            }
            return true;
        }
        error = "no plug-in format " + formatName;
        return false;
    }

    // One job per format and file: the same path requested in two formats is scanned twice.
    std::string fileKey (const juce::PluginDescription& d)
    {
        return (d.pluginFormatName + "\n" + d.fileOrIdentifier).toStdString();
    }
} // namespace

PluginFileVetting::PluginFileVetting (juce::KnownPluginList& list, int workers)
    : known (list), maxWorkers (std::max (1, workers)) {}

PluginFileVetting::~PluginFileVetting()
{
    cancelPendingUpdate();
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        for (auto& entry : byFile)
            entry.second->cancel.store (true);
    }
    // Joined without the lock, since a worker needs it to leave its loop. The cancel flags set
    // above let running scans end early.
    for (auto& worker : workers)
        if (worker->thread.joinable())
            worker->thread.join();
}

const juce::PluginDescription* PluginFileVetting::findKnown (const juce::KnownPluginList& list, const juce::PluginDescription& requested,
                                                            juce::PluginDescription& storage)
{
    for (const auto& type : list.getTypes())
        if (type.pluginFormatName == requested.pluginFormatName && type.isDuplicateOf (requested))
        {
            // Copied out because getTypes() returns its array by value; a pointer into it would
            // dangle after the loop.
            storage = type;
            return &storage;
        }
    return nullptr;
}

void PluginFileVetting::vet (const juce::PluginDescription& requested, Answer answer, const Token& owner)
{
    juce::PluginDescription storage;
    if (auto* entry = findKnown (known, requested, storage))
    {
        answer (true, *entry, {});
        return;
    }

    // The scan takes up to the scanner's time limit: never on the message thread.
    const std::lock_guard<std::mutex> guard (lock);
    dropUnwaitedFinished();
    const auto key = fileKey (requested);
    // A file already queued, being scanned or awaiting delivery has its job here, so a repeated
    // request adds only a waiter and no second scan.
    auto& job = byFile[key];
    if (job == nullptr)
    {
        job = std::make_shared<Job>();
        job->key = key;
        job->file = requested.fileOrIdentifier;
        job->formatName = requested.pluginFormatName;
        queue.push_back (job);
        // A thread is added only while fewer run than files are queued: with 1 running and 2
        // queued a second starts, with 1 and 1 the running worker takes the file.
        if (runningWorkers < maxWorkers && runningWorkers < (int) queue.size())
            startWorker();
    }
    job->waiters.push_back ({ requested, std::move (answer), owner });
}

// Call with the lock held. The comparison protects a newer job that has since taken the same key.
void PluginFileVetting::forget (const std::shared_ptr<Job>& job)
{
    const auto entry = byFile.find (job->key);
    if (entry != byFile.end() && entry->second == job)
        byFile.erase (entry);
}

bool PluginFileVetting::anyoneWaits (const Job& job)
{
    return std::any_of (job.waiters.begin(), job.waiters.end(), [] (const Waiter& w) { return ! w.owner.expired(); });
}

// Answers that wait for a message loop whose owners are gone (a host that
// reads graph after graph without running its messages) do not pile up:
// swept whenever the list has doubled since the last sweep, so the sweeps
// cost as much as the answers themselves.
void PluginFileVetting::dropUnwaitedFinished()
{
    // If 50 jobs survive a sweep, the next comes at 100; if 10 survive, at 64, the least that
    // triggers one.
    if (finished.size() < 64 || finished.size() < 2 * finishedAfterLastSweep)
        return;
    const auto gone = std::remove_if (finished.begin(), finished.end(), [this] (const std::shared_ptr<Job>& job)
    {
        if (anyoneWaits (*job))
            return false;
        forget (job);
        return true;
    });
    finished.erase (gone, finished.end());
    finishedAfterLastSweep = finished.size();
}

void PluginFileVetting::startWorker()
{
    // Workers that have ended are joined here: their loop ended under the
    // lock this thread holds now, so they are past it.
    for (auto it = workers.begin(); it != workers.end();)
    {
        if ((*it)->done)
        {
            (*it)->thread.join();
            it = workers.erase (it);
        }
        else
        {
            ++it;
        }
    }
    ++runningWorkers;
    mostWorkers = std::max (mostWorkers, runningWorkers);
    workers.push_back (std::make_unique<Worker>());
    // Workers are held by pointer, so this reference stays valid when the vector grows.
    auto& worker = *workers.back();
    worker.thread = std::thread ([this, &worker] { workerLoop (worker); });
}

int PluginFileVetting::getMostWorkersAtOnce() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return mostWorkers;
}

int PluginFileVetting::getNumWorkersRunning() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return runningWorkers;
}

// Counts queued files, files being scanned and finished ones not yet delivered.
int PluginFileVetting::getNumFilesWaiting() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) byFile.size();
}

// Holds the lock except during the scan itself, which works on local results and moves them into
// the job afterwards.
void PluginFileVetting::workerLoop (Worker& self)
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        if (stopping || queue.empty())
        {
            // Done under the same lock as the check for an empty queue, so vet() cannot count on a
            // worker that has already decided to end.
            --runningWorkers;
            self.done = true;
            return;
        }
        auto job = queue.front();
        queue.pop_front();
        if (! anyoneWaits (*job))
        {
            forget (job);
            continue;
        }
        job->started = true;
        guard.unlock();

        scansStarted.fetch_add (1);
        juce::OwnedArray<juce::PluginDescription> found;
        juce::String error;
        const bool scanned = ! job->cancel.load() && scanOutOfProcess (job->file, job->formatName, found, error, job->cancel);

        guard.lock();
        job->scanned = scanned;
        job->error = job->cancel.load() && error.isEmpty() ? juce::String ("cancelled") : error;
        job->found.swapWith (found);
        // Asked again, because owners may have gone, or new requests joined, during the scan.
        if (anyoneWaits (*job))
        {
            finished.push_back (job);
            triggerAsyncUpdate();
        }
        else
        {
            forget (job);
        }
    }
}

void PluginFileVetting::handleAsyncUpdate()
{
    std::vector<std::shared_ptr<Job>> ready;
    {
        const std::lock_guard<std::mutex> guard (lock);
        ready.swap (finished);
        // Forgotten before delivery, so no new waiter can join while deliver() walks the list
        // without the lock. Answers run unlocked because one may call vet(), which takes this same
        // mutex.
        for (auto& job : ready)
            forget (job);
    }
    for (auto& job : ready)
        deliver (*job);
}

void PluginFileVetting::deliver (Job& job)
{
    // Every type found is added before the first answer, so a vet() made from an answer already
    // finds it.
    if (job.scanned)
        for (auto* type : job.found)
            known.addType (*type);

    const auto reasonFor = [&job] (bool anyFound)
    {
        return "not loaded: the scan of " + job.file
             + (job.scanned ? juce::String (anyFound ? " did not find the plug-in" : " found no plug-in")
                            : " failed" + (job.error.isNotEmpty() ? ": " + job.error : juce::String()));
    };

    int refused = 0;
    juce::String firstReason;
    for (auto& waiter : job.waiters)
    {
        // Checked right before each call, as an earlier answer may have ended a later waiter's
        // owner.
        if (waiter.owner.expired())
            continue;
        const juce::PluginDescription* match = nullptr;
        if (job.scanned)
            for (auto* type : job.found)
                if (type->pluginFormatName == waiter.requested.pluginFormatName && type->isDuplicateOf (waiter.requested))
                {
                    match = type;
                    break;
                }
        if (match != nullptr)
        {
            waiter.answer (true, *match, {});
            continue;
        }
        const auto reason = reasonFor (! job.found.isEmpty());
        // One warning per job: three refusals log the first reason followed by "(3 requests)".
        if (refused++ == 0)
            firstReason = reason;
        waiter.answer (false, waiter.requested, reason);
    }
    if (refused > 0)
        logWarning (category, (requester ? requester() + ": " : juce::String()) + firstReason
                                  + (refused > 1 ? " (" + juce::String (refused) + " requests)" : juce::String()));
}
} // namespace zel
