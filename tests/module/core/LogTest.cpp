/*
 * Checks the exact text and level that the logging functions pass to a writer, including the lines
 * built from the runtime counters and the underrun ledger. The fixture installs a capturing writer
 * before each test and removes it afterwards. Captured lines collect in one shared vector, which a
 * test clears before a step whose output it counts. Counters and ledger outlive a single test, so
 * the tests compare against a first reading or drain old events before they begin.
 */
#include "module/core/Log.h"
#include "module/core/RuntimeCounters.h"
#include "module/core/RuntimeCountersLog.h"
#include "module/core/UnderrunLedger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zel
{
namespace
{
    struct Written
    {
        int obsLevel;
        std::string line;
    };

    // The writer is a plain function without state of its own, so its output has to land at
    // namespace scope. There is no lock: logging must stay on the test's thread, and the worker
    // threads below only note counts and events.
    std::vector<Written> written;

    // The text is copied into a std::string, so an entry does not depend on the caller's buffer.
    void capture (int obsLevel, const char* line) { written.push_back ({ obsLevel, line }); }

    class LogTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            written.clear();
            logging::setWriter (&capture);
        }

        // SetUp leaves the switch alone, so a test that needs lines below error level has to turn
        // logging on itself.
        void TearDown() override
        {
            logging::setWriter (nullptr);
            logging::setEnabled (false);
        }
    };
} // namespace

TEST_F (LogTest, SwitchDropsEverythingBelowErrorAndLevelsMapToObs)
{
    // Levels 0 to 3 become 400, 300, 200 and 100. An unknown level such as 7 or -1 counts as info:
    // it is dropped while the switch is off and written as 300 while it is on. The obsLevel of a
    // row that writes nothing is never compared.
    struct Case { int level; bool enabled; bool writes; int obsLevel; };
    const Case cases[] = {
        { 0, false, false, 0 },  { 1, false, false, 0 },  { 2, false, false, 0 },
        { 3, false, true, 100 }, { 7, false, false, 0 },  { -1, false, false, 0 },
        { 0, true, true, 400 },  { 1, true, true, 300 },  { 2, true, true, 200 },
        { 3, true, true, 100 },  { 7, true, true, 300 },  { -1, true, true, 300 },
    };

    for (const auto& c : cases)
    {
        written.clear();
        logging::setEnabled (c.enabled);
        log (c.level, "Cat", "message");

        // This has to be an ASSERT, because written[0] below would be read from an empty vector if
        // the line were absent.
        ASSERT_EQ (written.size(), c.writes ? 1u : 0u) << "level " << c.level << " enabled " << c.enabled;
        if (c.writes)
        {
            EXPECT_EQ (written[0].obsLevel, c.obsLevel) << "level " << c.level;
            EXPECT_EQ (written[0].line, "[Mirovane][Cat] message");
        }
    }
}

TEST_F (LogTest, WrappersUseTheirLevels)
{
    logging::setEnabled (true);
    logDebug ("A", "d");
    logInfo ("A", "i");
    logWarning ("A", "w");
    logError ("A", "e");

    ASSERT_EQ (written.size(), 4u);
    EXPECT_EQ (written[0].obsLevel, 400);
    EXPECT_EQ (written[1].obsLevel, 300);
    EXPECT_EQ (written[2].obsLevel, 200);
    EXPECT_EQ (written[3].obsLevel, 100);
    EXPECT_EQ (written[3].line, "[Mirovane][A] e");
}

TEST_F (LogTest, LineFormat)
{
    // A null and an empty category both become GENERAL, while an empty message still gives a line
    // that ends in a space. The percent signs must arrive unchanged, which fails if either text is
    // ever used as a format string.
    struct Case { const char* category; juce::String message; std::string line; };
    const Case cases[] = {
        { nullptr, "x", "[Mirovane][GENERAL] x" },
        { "", "x", "[Mirovane][GENERAL] x" },
        { "AudioServer::initialize", "begin", "[Mirovane][AudioServer::initialize] begin" },
        { "P%d", "100% %s %n", "[Mirovane][P%d] 100% %s %n" },
        { "UI", juce::String::fromUTF8 ("Ger\xc3\xa4t \xe2\x86\x92 ok"), "[Mirovane][UI] Ger\xc3\xa4t \xe2\x86\x92 ok" },
        { "UI", "", "[Mirovane][UI] " },
    };

    for (const auto& c : cases)
    {
        written.clear();
        // Errors pass even with the switch off, so this test never enables logging.
        logError (c.category, c.message);
        ASSERT_EQ (written.size(), 1u);
        EXPECT_EQ (written[0].line, c.line);
    }
}

// The totals are process-wide: what threads bumped at once all arrives, and the
// line names each total by its own key (a swapped pair would read as the other).
TEST_F (LogTest, RuntimeCountersSumEveryThreadAndTheLineNamesEachTotal)
{
    // Earlier tests in the process may have bumped the totals, so only the growth since this
    // reading is checked.
    const auto before = RuntimeCounters::read();
    constexpr int perThread = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([] {
            // Each thread adds 30000 dropped MIDI, 10000 silent blocks, 5000 underruns and 2500
            // skipped locks. Four threads make 120000, 40000, 20000 and 10000, so no two totals
            // grow by the same amount.
            for (int i = 0; i < perThread; ++i)
            {
                RuntimeCounters::noteDroppedMidi (3);
                RuntimeCounters::noteSilentBlock();
                if (i % 2 == 0)
                    RuntimeCounters::noteUnderrun();
                if (i % 4 == 0)
                    RuntimeCounters::noteSkippedLock();
            }
        });
    // Joining first makes sure every bump is finished before the totals are read.
    for (auto& t : threads)
        t.join();

    const auto after = RuntimeCounters::read();
    EXPECT_EQ (after.droppedMidi - before.droppedMidi, 4u * 3u * perThread);
    EXPECT_EQ (after.silentBlocks - before.silentBlocks, 4u * perThread);
    EXPECT_EQ (after.underruns - before.underruns, 4u * perThread / 2);
    EXPECT_EQ (after.skippedLocks - before.skippedLocks, 4u * perThread / 4);

    struct Case { bool enabled; bool writes; };
    for (const auto& c : { Case { false, false }, Case { true, true } })
    {
        written.clear();
        logging::setEnabled (c.enabled);
        logRuntimeCounters();
        ASSERT_EQ (written.size(), c.writes ? 1u : 0u) << "logging " << c.enabled;
        if (! c.writes)
            continue;
        EXPECT_EQ (written[0].obsLevel, 300);
        // The line carries the full totals, not the growth, so nothing may bump a counter between
        // the reading above and this call.
        EXPECT_EQ (written[0].line, "[Mirovane][COUNTERS] dropped_midi=" + std::to_string (after.droppedMidi)
                                        + " silent_blocks=" + std::to_string (after.silentBlocks)
                                        + " underruns=" + std::to_string (after.underruns)
                                        + " skipped_locks=" + std::to_string (after.skippedLocks));
    }
}

// What the soak's report reads: one line per underrun, with its moment by the
// wall clock, its cause and its buffer's name, in the order they were noted
// from any threads; the ring keeps the latest ones and says how many it lost;
// the table has a line per buffer with every cause.
TEST_F (LogTest, UnderrunLinesGiveEachMomentCauseAndBufferAndTheTableEachBuffer)
{
    logging::setEnabled (true);
    std::uint64_t lost = 0;
    // Drains events left by earlier tests, which would otherwise add to the 200 lines counted
    // below. The lost count is not used.
    UnderrunLedger::takeEvents (lost);
    // The quotes inside this name are expected to appear unescaped in the line.
    const int left = UnderrunLedger::slotFor ("log test 'left' to device 'system'");
    const int right = UnderrunLedger::slotFor ("log test right");
    ASSERT_EQ (UnderrunLedger::slotFor ("log test right"), right) << "one slot per name";

    // JUCE counts months from zero, so 11 is December. The last argument selects local time, which
    // is what the line shows as 20:01:02.345.
    const juce::int64 at = juce::Time (2026, 11, 27, 20, 1, 2, 345, true).toMilliseconds();
    std::vector<std::thread> threads;
    // The first thread passes a gap of 0 and its lines have no writer_gap_ms, while the second
    // passes 45 and its lines show it.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back ([=] {
            for (int i = 0; i < 100; ++i)
                UnderrunLedger::note (t == 0 ? left : right, t == 0 ? UnderrunCause::writerStopped : UnderrunCause::lateWrite, at,
                                      t == 0 ? 0u : 45u);
        });
    for (auto& t : threads)
        t.join();

    written.clear();
    logUnderrunEvents();
    ASSERT_EQ (written.size(), 200u);
    int lefts = 0;
    // The two threads may interleave in any order, so the lines are counted instead of compared by
    // position. With 200 lines and 100 lefts, the other 100 must all match the right buffer's
    // text.
    for (const auto& w : written)
    {
        if (w.line == "[Mirovane][UNDERRUN] at=20:01:02.345 cause=writer_stopped buffer='log test 'left' to device 'system''")
            ++lefts;
        else
            EXPECT_EQ (w.line, "[Mirovane][UNDERRUN] at=20:01:02.345 cause=late_write writer_gap_ms=45 buffer='log test right'");
    }
    EXPECT_EQ (lefts, 100);

    written.clear();
    // The previous call emptied the ring, so seven notes more than it holds push out exactly
    // seven. That gives one line per kept event and a last one for the loss.
    for (int i = 0; i < UnderrunLedger::eventCapacity + 7; ++i)
        UnderrunLedger::note (right, UnderrunCause::startUp, at);
    logUnderrunEvents();
    ASSERT_EQ (written.size(), (size_t) UnderrunLedger::eventCapacity + 1);
    EXPECT_EQ (written.back().line, "[Mirovane][UNDERRUN] lost=7 (more than the ledger keeps between two looks)");

    written.clear();
    logUnderrunTable();
    std::vector<std::string> rows;
    // Buffers noted elsewhere in the process may have rows too, so only this test's names are
    // kept.
    for (const auto& w : written)
        if (w.line.find ("log test") != std::string::npos)
            rows.push_back (w.line);
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0], "[Mirovane][UNDERRUNS] buffer='log test 'left' to device 'system'' total=100 start_up=0 device_restart=0 "
                        "new_subscription=0 shown_hidden=0 writer_stopped=100 late_write=0");
    // Writing out the events does not reset the table, and the seven lost ones still count: 100
    // late writes plus the capacity and 7 at start-up.
    EXPECT_EQ (rows[1], "[Mirovane][UNDERRUNS] buffer='log test right' total=" + std::to_string (100 + UnderrunLedger::eventCapacity + 7)
                            + " start_up=" + std::to_string (UnderrunLedger::eventCapacity + 7)
                            + " device_restart=0 new_subscription=0 shown_hidden=0 writer_stopped=0 late_write=100");
}
} // namespace zel
