#!/usr/bin/env python3
"""scripts/soak-sched.py on slices of real scheduler recordings of soaks
(sched-recordings/, `perf script` text around a late write of the module's
DeviceIo2 graph node buffer): each late write is put down to the media thread
tick it came from and to what delayed that tick: a run-queue wait behind
another process's thread before it ran, a processor that ran nothing, or
pre-emptions by another process's real-time thread once it ran; a late write
with no late tick around it is said to be one."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts", "soak-sched.py")
RECORDINGS = os.path.join(HERE, "sched-recordings")
BUFFER = "Filter Graph DeviceIo2 node to device 'system'"

# recording, realtime - monotonic, OBS's pid, the late write as OBS logged it
CASES = {
    "run-queue-wait": ("1798389317.8198009", "5694", "02:26:52.295", 27),
    "processor-hole": ("1798389317.8198016", "20747", "02:37:16.218", 29),
    "pre-emptions": ("1798389317.819801", "6700", "02:49:51.095", 28),
}


def late_line(at, gap):
    return "%s: [Mirovane][UNDERRUN] at=%s cause=late_write writer_gap_ms=%d buffer='%s'\n" % (at, at, gap, BUFFER)


def run(name, log_lines):
    offset, pid, _, _ = CASES[name]
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as log:
        log.write("02:00:00.000: [Mirovane][UNDERRUN] at=02:00:00.000 cause=start_up writer_gap_ms=90 buffer='x'\n")
        log.writelines(log_lines)
    try:
        done = subprocess.run([sys.executable, SCRIPT, os.path.join(RECORDINGS, name + ".txt.gz"), offset, pid, log.name],
                              capture_output=True, text=True, timeout=60)
    finally:
        os.unlink(log.name)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stdout


def late_writes(output):
    return output.split("Late writes the module logged", 1)[1].strip().splitlines()[1:]


class LateWrites(unittest.TestCase):
    def test_each_late_write_is_put_down_to_its_tick(self):
        # name -> (thread, woken late, processor ran nothing, run-queue wait, behind, waits once running) in ms
        wanted = {
            "run-queue-wait": ("5786", 0.0, 0.0, 5.0, r"llvmpipe-6 \(pid 9369\)", 0.0),
            "processor-hole": ("20874", 7.6, 7.6, 0.0, r"swapper/4", 0.0),
            "pre-emptions": ("6781", 0.0, 0.0, 0.0, r"swapper/5", 8.7),
        }
        for name, (thread, woken, hole, wait, behind, running) in wanted.items():
            with self.subTest(recording=name):
                _, _, at, gap = CASES[name]
                lines = late_writes(run(name, [late_line(at, gap)]))
                self.assertEqual(len(lines), 1, lines)
                m = re.search(r"thread (\d+) was ([\d.]+) ms late with a packet: woken ([\d.]+) ms late .*"
                              r"ran nothing for ([\d.]+) ms of that\), then waited ([\d.]+) ms for cpu\d+ behind (.*?); "
                              r"once running it waited ([\d.]+) ms more", lines[0])
                self.assertIsNotNone(m, lines[0])
                self.assertIn(BUFFER, lines[0])
                self.assertEqual(m.group(1), thread)
                self.assertAlmostEqual(float(m.group(3)), woken, delta=0.3)
                self.assertAlmostEqual(float(m.group(4)), hole, delta=0.3)
                self.assertAlmostEqual(float(m.group(5)), wait, delta=0.3)
                self.assertRegex(m.group(6), behind)
                self.assertAlmostEqual(float(m.group(7)), running, delta=0.3)
                self.assertAlmostEqual(float(m.group(2)), woken + wait + running, delta=0.5)

    def test_pre_emptions_name_the_thread_that_took_the_processor(self):
        _, _, at, gap = CASES["pre-emptions"]
        line = late_writes(run("pre-emptions", [late_line(at, gap)]))[0]
        self.assertRegex(line, r"in \d{3} pre-emptions or wake-ups, behind RT worker 0 \(pid 16050\) 8\.\d ms$")

    def test_a_late_write_without_a_late_tick_says_so(self):
        # Half a second before the real one every media thread kept its time.
        lines = late_writes(run("run-queue-wait", [late_line("02:26:51.800", 26)]))
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("no media thread tick late around it", lines[0])

    def test_no_late_write_no_line(self):
        self.assertEqual(late_writes(run("processor-hole", [])), ["  none"])


class Threads(unittest.TestCase):
    def test_the_media_threads_and_their_waits(self):
        out = run("processor-hole", [])
        threads = dict(re.findall(r"thread (\d+): \d+ ticks every ([\d.]+) ms", out))
        # The tone's FLAC packets (4608 frames) and the two WAV sources' (1024).
        self.assertAlmostEqual(float(threads["20861"]), 96.0, delta=1.5)
        self.assertAlmostEqual(float(threads["20874"]), 21.3, delta=0.5)
        self.assertRegex(out, r"Processors that ran nothing .* cpu4 \d+ \(longest 10\.0 ms\)")
        # The other recording has no clock samples: no processor line.
        self.assertNotIn("Processors that ran nothing", run("run-queue-wait", []))


if __name__ == "__main__":
    unittest.main()
