#!/usr/bin/env python3
"""scripts/bench-table.py on saved outputs of every bench program
(bench-outputs/<program>.txt, each the whole output of one real run): every
program gives its rows, every row is measured, the rows carry the numbers
the programs measured (not their goals or other counts), and goals are
judged against the ratio or against the value their unit names."""
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCRIPT = os.path.join(ROOT, "scripts", "bench-table.py")
OUTPUTS = os.path.join(HERE, "bench-outputs")
PROGRAMS = ["audio_server_bench", "device_io_bench", "graph_bench", "graph_vetting_bench", "keva_editor_bench", "keva_engine_bench",
            "churn_memory_bench", "keva_file_render_bench", "keva_processor_bench", "midi_bench", "midicontrol_bench", "pluginhost2_bench",
            "pluginhost_bench", "realtime_bench", "saferead_bench", "scan_bench"]

spec = importlib.util.spec_from_file_location("bench_table", SCRIPT)
table = importlib.util.module_from_spec(spec)
spec.loader.exec_module(table)


def saved(program):
    with open(os.path.join(OUTPUTS, program + ".txt"), encoding="utf-8") as f:
        return f.read()


def rows(program):
    return table.rows_of(program, saved(program))


def row(program, measure_start):
    found = [r for r in rows(program) if r["measure"].startswith(measure_start)]
    if not found:
        raise AssertionError("%s has no row starting %r" % (program, measure_start))
    return found[0]


class SavedOutputs(unittest.TestCase):
    def test_every_program_has_a_saved_output(self):
        self.assertEqual(sorted(f[:-4] for f in os.listdir(OUTPUTS) if f.endswith(".txt")), sorted(PROGRAMS))

    def test_every_program_gives_measured_rows(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                got = rows(program)
                self.assertGreater(len(got), 0)
                for r in got:
                    self.assertNotIn(r["met"], ("not measured", "bad row", "bad goal"), r)

    def test_the_whole_table_checks_out(self):
        with tempfile.TemporaryDirectory() as folder:
            for program in PROGRAMS:
                shutil.copy(os.path.join(OUTPUTS, program + ".txt"), folder)
            run = subprocess.run([sys.executable, SCRIPT, folder, "--check"], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            with open(os.path.join(folder, "summary.json"), encoding="utf-8") as f:
                summary = json.load(f)
            self.assertEqual(sorted({r["benchmark"] for r in summary}), sorted(PROGRAMS))
            for program in PROGRAMS:
                self.assertIn(program, run.stdout)

    def test_file_mode_shows_its_measured_speed_not_its_goal(self):
        measured = float(re.search(r"file mode / real time: ([0-9.]+)", saved("keva_file_render_bench")).group(1))
        r = row("keva_file_render_bench", "file mode, speed")
        self.assertAlmostEqual(r["ratio"], measured, places=1)
        self.assertNotEqual(r["ratio"], 100.0)
        self.assertEqual(r["goal"], ">= 100")

    def test_graph_host_fraction_of_ideal_is_the_fraction(self):
        text = saved("pluginhost2_bench")
        fraction = float(re.search(r"fraction of ideal ([0-9.]+)", text).group(1))
        threads = int(re.search(r"on (\d+) threads", text).group(1))
        r = row("pluginhost2_bench", "16 chains x 2 KEVA")
        self.assertAlmostEqual(r["ratio"], fraction, places=2)
        self.assertNotEqual(r["ratio"], float(threads))
        self.assertEqual(len([x for x in rows("pluginhost2_bench")]), 2)

    def test_editor_goal_is_a_share_of_a_core(self):
        r = row("keva_editor_bench", "KEVA editor open")
        self.assertIsNone(r["ratio"])
        self.assertTrue(r["value"].endswith("%"), r)
        self.assertEqual(r["goal"], "< 2 %")
        self.assertIn(r["met"], ("yes", "NO"))

    def test_graph_and_midi_control_rows_cover_their_sizes(self):
        measures = [r["measure"] for r in rows("graph_bench")]
        for nodes in (4, 16, 64, 256, 1024):
            self.assertIn("(c) %d empty nodes, JUCE / ours" % nodes, measures)
        self.assertEqual(row("graph_bench", "(c) empty nodes, time at 1024 / time at 256")["goal"], "<= 4.4")
        measures = [r["measure"] for r in rows("midicontrol_bench")]
        for mappings in (10, 100, 1000, 10000):
            self.assertIn("dispatch of one message, %d mappings" % mappings, measures)
        self.assertEqual(row("midicontrol_bench", "dispatch of one message, 10000")["goal"], "< 2 us")

    def test_ratio_rows_come_from_their_in_turn_runs(self):
        # program, measure, in-turn run, counter of our value, counter of the peer's
        cases = [
            ("device_io_bench", "device filter block / Source Mixer slot", "BM_DeviceIo2BlockAgainstSlot", "filter_us", "slot_us"),
            ("saferead_bench", "1,000-mapping JSON file", "jsonMappingsInTurns", "safe_us", "juce_us"),
            ("saferead_bench", "100-node graph XML", "xmlGraphInTurns", "safe_us", "juce_us"),
            ("saferead_bench", "50,000-connection graph XML", "xmlConnectionsInTurns", "safe_us", "juce_us"),
        ]
        for program, measure, run, ours, peer in cases:
            with self.subTest(program=program, measure=measure):
                counters = in_turn_counters(saved(program), run)
                r = row(program, measure)
                self.assertAlmostEqual(float(r["value"].split()[0]), counters[ours], delta=0.01 * counters[ours])
                self.assertAlmostEqual(float(r["peer"].split()[-2]), counters[peer], delta=0.01 * counters[peer])
                self.assertAlmostEqual(r["ratio"], counters[ours] / counters[peer], places=2)

    def test_growth_rows_come_from_both_sizes_rendered_in_turns(self):
        text = saved("graph_bench")
        for small, large in ((4, 16), (16, 64), (64, 256), (256, 1024)):
            with self.subTest(nodes=large):
                line = next(l for l in text.splitlines() if l.startswith("c_growth_%d_%d/" % (small, large)))
                counters = dict(f.split("=") for f in line.split() if "=" in f)
                r = row("graph_bench", "(c) empty nodes, time at %d / time at %d" % (large, small))
                self.assertAlmostEqual(r["ratio"], float(counters["ours"]), places=2)
                self.assertAlmostEqual(float(r["peer"].split()[-1].rstrip("x")), float(counters["juce"]), places=2)


def in_turn_counters(text, run):
    """The user counters of a run in Google Benchmark's console, by the
    column names of the header above it ("46.4923k" read as 46492.3)."""
    header = None
    for line in text.splitlines():
        fields = line.split()
        if fields[:1] == ["Benchmark"]:
            header = fields
        elif fields and fields[0].split("/")[0] == run:
            names = header[header.index("Iterations") + 1:]
            values = fields[len(fields) - len(names):]
            scale = {"k": 1e3, "M": 1e6}
            return {n: float(v[:-1]) * scale[v[-1]] if v[-1] in scale else float(v) for n, v in zip(names, values)}
    raise AssertionError("no run %s in the output" % run)


class Judging(unittest.TestCase):
    def judge(self, value, ratio, goal):
        return table.parse_row("p", "@row | m | %s | peer | %s | %s" % (value, ratio, goal))["met"]

    def test_goals_against_ratio_or_value(self):
        cases = [
            # value, ratio, goal, met
            ("3.10x", "3.10", "<= 4.4", "yes"),
            ("5.49x", "5.49", "<= 4.4", "NO"),
            ("0.127 us", "1068.67", "< 2 us", "yes"),      # a unit names the value, whatever the ratio
            ("2.50 us", "14.30", "< 2 us", "NO"),
            ("1.30 %", "-", "< 2 %", "yes"),
            ("2.30 %", "-", "< 2 %", "NO"),
            ("171.2x real time", "171.20", ">= 100", "yes"),
            ("12 ms", "-", ">= 100", "NO"),                # no ratio: the value's number
            ("12 ms", "1.50", "-", "-"),
            ("-", "-", "<= 2", "not measured"),
            ("3 ms", "1.0", "about 2", "bad goal"),
            ("3 ms", "-", "< 2 us", "bad goal"),           # the unit does not match the value's
        ]
        for value, ratio, goal, met in cases:
            with self.subTest(value=value, goal=goal):
                self.assertEqual(self.judge(value, ratio, goal), met)

    def test_a_program_without_rows_shows_as_not_measured(self):
        got = table.rows_of("quiet_bench", "Benchmark  Time\nfoo/1  3 ns\n(goal: at most 2) ratio = 1.5\n")
        self.assertEqual(len(got), 1)
        self.assertEqual(got[0]["met"], "not measured")
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "quiet_bench.txt"), "w", encoding="utf-8") as f:
                f.write("nothing tagged\n")
            run = subprocess.run([sys.executable, SCRIPT, folder, "--check"], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stdout)

    def test_a_row_with_missing_fields_is_malformed(self):
        self.assertEqual(table.parse_row("p", "@row | m | 3 ms | peer")["met"], "bad row")


if __name__ == "__main__":
    unittest.main()
