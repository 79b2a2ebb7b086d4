#!/usr/bin/env python3
"""scripts/soak-report.py's verdict on an underrun of the module that came
while the packet its buffer waited for was late on its source's thread (the
test probe's packet clock logged it, before the module's filters): expected
only for a late write, of a buffer fed by that source, just before a packet
late by most of the buffer's reserve; every other case stays unexplained."""
import contextlib
import importlib.util
import io
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
spec = importlib.util.spec_from_file_location("soak_report", os.path.join(ROOT, "scripts", "soak-report.py"))
report = importlib.util.module_from_spec(spec)
spec.loader.exec_module(report)

SLOT = "Source Mixer 'Soak Mixer' slot 1 from 'Soak Tone'"
UNDERRUN_AT = "10:00:05.000"


def log_lines(cause, packet_source, late_ms, packet_at):
    lines = ["10:00:05.100: [Mirovane][UNDERRUN] at=%s cause=%s writer_gap_ms=120 buffer='%s'" % (UNDERRUN_AT, cause, SLOT)]
    if packet_source:
        lines.append("%s: [stagelink-e2e-probe] packet of '%s' reached its filters %.1f ms late (4608 frames)"
                     % (packet_at, packet_source, late_ms))
    return lines


class LatePacketVerdict(unittest.TestCase):
    CASES = [
        # (what, cause, packet's source, ms late, packet logged at, expected)
        ("a late write just before a packet late by most of the reserve", "late_write", "Soak Tone", 26.0,
         "10:00:05.030", True),
        ("a packet only a little late", "late_write", "Soak Tone", 8.0, "10:00:05.030", False),
        ("a late packet long after the underrun", "late_write", "Soak Tone", 26.0, "10:00:06.000", False),
        ("a late packet before the underrun", "late_write", "Soak Tone", 26.0, "10:00:04.800", False),
        ("another source's late packet", "late_write", "Soak Graph", 26.0, "10:00:05.030", False),
        ("a stopped writer, not a late one", "writer_stopped", "Soak Tone", 26.0, "10:00:05.030", False),
        ("no packet clock line", "late_write", None, 0.0, "", False),
    ]

    def test_verdicts(self):
        for what, cause, source, late, at, expected in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as run:
                with open(os.path.join(run, "obs-soak.log"), "w") as f:
                    f.write("\n".join(log_lines(cause, source, late, at)) + "\n")
                # An editor opening, which explains no underrun by itself.
                events = [("10:00:04.000", "editor-Soak KEVA")]
                with contextlib.redirect_stdout(io.StringIO()):
                    times, unexplained, late_packet = report.underrun_report(run, events, None)
                self.assertEqual(times, [report.seconds(UNDERRUN_AT)])
                self.assertEqual(not unexplained, expected, unexplained)
                self.assertEqual(late_packet, [report.seconds(UNDERRUN_AT)] if expected else [])


if __name__ == "__main__":
    unittest.main()
