#!/usr/bin/env python3
"""The soak's arena sampler (tests/support/ArenaSampler.c, preloaded) and its
part of scripts/soak-report.py, on a small program of known allocations:
the program named is sampled and its children are not, and a growth lands
where it was made (a thread's arena, the main arena or mmapped chunks).

    SoakArenaReportTest.py <stagelink_arena_sampler.so>"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
spec = importlib.util.spec_from_file_location("soak_report", os.path.join(ROOT, "scripts", "soak-report.py"))
report = importlib.util.module_from_spec(spec)
spec.loader.exec_module(report)
SAMPLER = None

# Holds 2 MiB in small blocks made by a thread of its own (its arena), then
# 8 MiB in blocks above the mmap threshold made by the main thread; a child
# process started meanwhile must not sample into the same file. Each stage
# waits for a sample taken after it (the file grows by one "@sample").
PROGRAM = r"""
import ctypes, os, subprocess, sys, threading
ctypes.CDLL(None).prctl(15, b"arena-test-main", 0, 0, 0)  # PR_SET_NAME: this process's samples tell themselves apart
path = sys.argv[1]
def samples():
    try:
        return open(path).read().count("@sample ")
    except OSError:
        return 0
def after_next_sample():
    n = samples()
    while samples() < n + 2:
        pass
kept = []
after_next_sample()
t = threading.Thread(target=lambda: kept.extend(bytearray(2000) for _ in range(1024)))
t.start(); t.join()
subprocess.run([sys.executable, "-c", "import time; time.sleep(1.5)"], check=True)
after_next_sample()
kept.extend(bytearray(400000) for _ in range(20))
after_next_sample()
"""


class SoakArenaReportTest(unittest.TestCase):
    def test_growth_lands_where_it_was_made(self):
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "arenas.log")
            env = dict(os.environ, LD_PRELOAD=SAMPLER, STAGELINK_ARENA_SAMPLES=log,
                       STAGELINK_ARENA_SAMPLES_OF=os.path.basename(sys.executable),
                       STAGELINK_ARENA_SAMPLES_EVERY="1")
            started = time.time()
            subprocess.run([sys.executable, "-c", PROGRAM, log], env=env, check=True, timeout=60)
            samples = report.arena_samples(log)
            self.assertGreaterEqual(len(samples), 6)
            # Only this process sampled (its main thread named from its second sample on), not its child.
            self.assertEqual([s["names"].get("arena-test-main", 0) for s in samples[1:]], [1] * (len(samples) - 1),
                             [s["names"] for s in samples])
            first, last = samples[0], samples[-1]
            in_use = lambda s, which: sum(a - f for nr, (a, f) in s["heaps"].items() if which(nr))
            mib = 1024.0 * 1024.0
            threads = (in_use(last, lambda nr: nr != 0) - in_use(first, lambda nr: nr != 0)) / mib
            self.assertGreater(threads, 1.5)
            self.assertGreater((last["mmap"] - first["mmap"]) / mib, 7.0)
            # The interpreter's own bookkeeping is the main arena's.
            self.assertLess(abs(in_use(last, lambda nr: nr == 0) - in_use(first, lambda nr: nr == 0)) / mib, threads)
            self.assertGreaterEqual(max(s["threads"] for s in samples), 2)
            self.assertIn("arena-sampler", first["names"])

            t = time.localtime(started)
            lines = report.arena_growth(log, t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec, 0.0)
            text = "\n".join(lines)
            self.assertIn("| minute | threads | arenas |", text)
            summary = [l for l in lines if l.startswith("all of it:")]
            self.assertEqual(len(summary), 1, text)
            values = dict((k, float(v)) for k, v in
                          (part.rsplit(" ", 1) for part in summary[0].split(": ", 1)[1].split(" MiB")[0].split(", ")))
            self.assertGreater(values["thread arenas"], 1.5)
            self.assertGreater(values["mmapped chunks"], 7.0)

    def test_an_arena_keeps_its_number_when_newer_arenas_come(self):
        # glibc lists a new arena right after the main one, so malloc_info's
        # numbers of the older ones move up by one.
        def info(*heaps):
            return "<malloc>%s</malloc>" % "".join(
                '<heap nr="%d"><total type="fast" count="0" size="0"/><total type="rest" count="1" size="%d"/>'
                '<system type="current" size="%d"/></heap>' % (nr, free, system) for nr, system, free in heaps)
        import xml.etree.ElementTree as ElementTree
        before = report.heap_sizes(ElementTree.fromstring(info((0, 100, 10), (1, 50, 5), (2, 70, 7))))
        after = report.heap_sizes(ElementTree.fromstring(info((0, 100, 10), (1, 30, 3), (2, 60, 6), (3, 90, 9))))
        self.assertEqual(before, {0: (100, 10), 1: (70, 7), 2: (50, 5)})
        self.assertEqual(after, {0: (100, 10), 1: (90, 9), 2: (60, 6), 3: (30, 3)})

    def test_the_threads_of_each_arena_are_named(self):
        # A thread of its own name holds blocks of its arena while gdb reads
        # every thread's arena with the soak's script.
        program = r"""
import ctypes, sys, threading
ready, done = threading.Event(), threading.Event()
def own():
    ctypes.CDLL(None).prctl(15, b"arena-owner", 0, 0, 0)
    kept = [bytearray(2000) for _ in range(1024)]
    ready.set()
    done.wait()
owner = threading.Thread(target=own)
owner.start()
ready.wait()
print("ready", flush=True)
sys.stdin.read()
done.set()
owner.join()
"""
        with tempfile.TemporaryDirectory() as work:
            child = subprocess.Popen([sys.executable, "-c", program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            try:
                self.assertEqual(child.stdout.readline().strip(), "ready")
                out = os.path.join(work, "thread-arenas.txt")
                with open(out, "w") as f:
                    subprocess.run(["gdb", "-q", "-nx", "-batch", "-iex", "set debuginfod enabled off", "-p",
                                    str(child.pid), "-x", os.path.join(ROOT, "scripts", "thread-arenas.gdb")],
                                   stdout=f, stderr=subprocess.STDOUT, timeout=60)
            finally:
                child.stdin.close()
                child.wait(timeout=60)
            owners = report.thread_arenas(out)
            with open(out) as f:
                text = f.read()
            mine = [nr for nr, names in owners.items() if "arena-owner" in names]
            self.assertEqual(len(mine), 1, text)
            self.assertNotEqual(mine[0], 0, text)
            self.assertIn(0, owners, text)   # the main thread's is the main arena

    def test_other_programs_are_left_alone(self):
        with tempfile.TemporaryDirectory() as work:
            log = os.path.join(work, "arenas.log")
            env = dict(os.environ, LD_PRELOAD=SAMPLER, STAGELINK_ARENA_SAMPLES=log,
                       STAGELINK_ARENA_SAMPLES_OF="obs", STAGELINK_ARENA_SAMPLES_EVERY="1")
            subprocess.run([sys.executable, "-c", "import time; time.sleep(1.5)"], env=env, check=True, timeout=60)
            self.assertFalse(os.path.exists(log))


if __name__ == "__main__":
    SAMPLER = sys.argv.pop(1)
    unittest.main()
