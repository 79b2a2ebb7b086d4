/*
 * Gives each task a slot with its own thread and exception. run fills a slot, and waitAll tells a
 * task that got no thread by its thread not being joinable.
 */
#include "keva/processor/HelperThreads.h"

#include <system_error>

namespace keva
{
namespace
{
void runCatching (const std::function<void()>& task, std::exception_ptr& failure) noexcept
{
    try
    {
        task();
    }
    catch (...)
    {
        failure = std::current_exception();
    }
}
} // namespace

HelperThreads::~HelperThreads()
{
    waitAll (false);
}

bool HelperThreads::run (std::function<void()> task)
{
    slots.push_back (std::make_unique<Slot>());
    auto& slot = *slots.back();
    slot.task = std::move (task);
    try
    {
        // The lambda refers to the slot itself, which stays put when the vector grows because only
        // the unique_ptr moves.
        slot.thread = std::thread ([&slot] { runCatching (slot.task, slot.failure); });
        return true;
    }
    catch (const std::system_error&)
    {
        return false; // kept: runs on the owner in join
    }
}

void HelperThreads::waitAll (bool runKept) noexcept
{
    for (auto& slot : slots)
    {
        if (slot->thread.joinable())
            slot->thread.join();
        else if (runKept && slot->task)
            runCatching (slot->task, slot->failure);
        slot->task = nullptr;
    }
}

void HelperThreads::join()
{
    waitAll (true);
    std::exception_ptr first;
    for (auto& slot : slots)
        if (first == nullptr && slot->failure != nullptr)
            first = slot->failure;
    // Emptied before the throw, so new tasks can be run afterwards; first keeps the exception
    // alive.
    slots.clear();
    if (first != nullptr)
        std::rethrow_exception (first);
}
} // namespace keva
