#!/usr/bin/env python3
"""The checks and the table of scripts/soak.

  soak-report.py compare <loaded collection> <saved again>
      the module's sources and filters (their ids and settings) are the same
  soak-report.py report <run folder> <minutes>
      the table of the run, and exit status 1 when a check fails
  soak-report.py arena-growth <arenas-soak.log> <events.tsv> [warm-up minutes]
      glibc's arenas by minute of the loop and each one's growth after the
      warm-up (default 10), from the samples of tests/support/ArenaSampler.c
  soak-report.py arenas <malloc_info at the start> <at the end>
      glibc's arenas (the main heap and one per thread that allocated) at
      the loop's start and end: what each holds from the system, in use and
      free, and how each changed
"""
import array
import collections
import glob
import json
import math
import os
import re
import sys

RATE, TONE_HZ = 48000, 480


JUCE_DIGITS = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
# What the gain test plug-in keeps of the play head and of the MIDI it saw:
# the last block's, not a setting (it is not restored).
RUN_TIME = re.compile(r'\s(playHeadTime|playHeadBpm|playHeadPlaying|midiReceived)="[^"]*"')


def made_order(nr, count):
    """An arena's place in the order arenas were made (0 the main arena, 1 the
    first thread arena) from its number among count in a malloc_info or in
    the main arena's list. glibc puts each new arena right after the main
    one, so those numbers shift with every arena made; the order made stays
    an arena's own for the process's life (arenas are never freed)."""
    return 0 if nr == 0 else count - nr


def heap_sizes(root):
    """arena (order made) -> (bytes from the system, bytes free in it) of one
    malloc_info document."""
    heaps = root.findall("heap")
    sizes = {}
    for heap in heaps:
        system = sum(int(e.get("size")) for e in heap.findall("system") if e.get("type") == "current")
        free = sum(int(e.get("size")) for e in heap.findall("total") if e.get("type") in ("fast", "rest"))
        sizes[made_order(int(heap.get("nr")), len(heaps))] = (system, free)
    return sizes


def arena_sizes(path):
    import xml.etree.ElementTree as ElementTree
    return heap_sizes(ElementTree.parse(path).getroot())


def arenas(start_path, end_path):
    start, end = arena_sizes(start_path), arena_sizes(end_path)
    mib = 1024.0 * 1024.0
    print("| arena (in the order made) | from the system at start (MiB) | at end | in use at start | at end | free at end |")
    print("|---|---|---|---|---|---|")
    totals = [0, 0, 0, 0, 0]
    for nr in sorted(set(start) | set(end)):
        s_sys, s_free = start.get(nr, (0, 0))
        e_sys, e_free = end.get(nr, (0, 0))
        row = [s_sys, e_sys, s_sys - s_free, e_sys - e_free, e_free]
        totals = [a + b for a, b in zip(totals, row)]
        print("| %d | %s |" % (nr, " | ".join("%.1f" % (v / mib) for v in row)))
    print("| all | %s |" % " | ".join("%.1f" % (v / mib) for v in totals))
    return 0


def arena_samples(path):
    """The samples of tests/support/ArenaSampler.c, in order: each a dict of
    time (unix, s), threads, names (thread name -> count), heaps (arena in
    the order made -> (bytes from the system, bytes free in it)) and mmap
    (bytes of mmapped chunks)."""
    import xml.etree.ElementTree as ElementTree
    samples = []
    text = open(path, encoding="utf-8", errors="replace").read()
    for part in text.split("@sample ")[1:]:
        head, _, rest = part.partition("\n")
        names_line, _, xml = rest.partition("\n")
        try:
            when, threads = head.split()
            root = ElementTree.fromstring(xml.strip())
        except (ValueError, ElementTree.ParseError):
            continue  # a sample cut short by the process's end
        names = dict((w.rsplit("=", 1)[0], int(w.rsplit("=", 1)[1])) for w in names_line.split()[1:] if "=" in w)
        heaps = heap_sizes(root)
        mmap = sum(int(e.get("size")) for e in root.findall("total") if e.get("type") == "mmap")
        samples.append({"time": int(when), "threads": int(threads.split("=")[1]), "names": names,
                        "heaps": heaps, "mmap": mmap})
    return samples


def thread_arenas(path):
    """arena (order made) -> Counter of the names of the threads on it, from
    gdb's output of thread-arenas.gdb; empty when it was not read."""
    arenas, threads, name = {}, {}, None
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError:
        return threads
    for line in text.splitlines():
        m = re.match(r"arena (\d+) (0x[0-9a-f]+)$", line)
        if m:
            arenas[int(m.group(2), 16)] = int(m.group(1))
            continue
        if line.startswith("Thread "):
            # gdb may add a state after the name, as in "name" (Exiting)
            m = re.match(r'Thread \d+ \(.*\(LWP \d+\) "(.*)"( \([^"]*\))?\):$', line)
            name = m.group(1) if m else None
            continue
        m = re.match(r"thread arena (0x[0-9a-f]+)$", line)
        if m and name is not None and int(m.group(1), 16) in arenas:
            made = made_order(arenas[int(m.group(1), 16)], len(arenas))
            threads.setdefault(made, collections.Counter())[name] += 1
    return threads


def arena_growth(path, loop_start, warm):
    """The table of glibc's arenas by minute of the loop (minute 0 at
    loop_start, a time of day in seconds) and each arena's growth from the
    first sample at or after minute warm to the last, as lines of text."""
    import time as clock
    samples = arena_samples(path)
    if not samples:
        return ["(no arena samples in %s)" % os.path.basename(path)]
    mib = 1024.0 * 1024.0

    def minute(sample):
        t = clock.localtime(sample["time"])
        day = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec
        return ((day - loop_start + 43200) % 86400 - 43200) / 60.0

    def in_use(sample, which):
        return sum(s - f for nr, (s, f) in sample["heaps"].items() if which(nr))

    lines = ["", "glibc's arenas by minute of the loop (%s, one sample a minute from OBS's start): in use is "
             "what the arenas hold from the system less their free chunks; mmapped chunks are outside them:" %
             os.path.basename(path), "",
             "| minute | threads | arenas | main arena in use (MiB) | thread arenas in use | mmapped chunks | free in arenas |",
             "|---|---|---|---|---|---|---|"]
    for sample in samples:
        free = sum(f for s, f in sample["heaps"].values())
        lines.append("| %.1f | %d | %d | %.1f | %.1f | %.1f | %.1f |" % (
            minute(sample), sample["threads"], len(sample["heaps"]), in_use(sample, lambda nr: nr == 0) / mib,
            in_use(sample, lambda nr: nr != 0) / mib, sample["mmap"] / mib, free / mib))
    settled = [s for s in samples if minute(s) >= warm - 0.5]   # the sample nearest the minute
    if len(settled) < 2:
        lines.append("(too few arena samples after minute %g for the growth)" % warm)
        return lines
    first, last = settled[0], settled[-1]
    span = (minute(last) - minute(first)) or 1.0
    lines += ["", "Growth from minute %.1f to %.1f by where it lands (arenas numbered in the order they were made, "
              "those that changed by 0.1 MiB or more; new arenas count from nothing):" % (minute(first), minute(last)), "",
              "| arena | in use (MiB) | change | from the system | change | free at the end | threads on it after the loop |",
              "|---|---|---|---|---|---|---|"]
    owners = thread_arenas(os.path.join(os.path.dirname(path), "thread-arenas.txt"))
    for nr in sorted(set(first["heaps"]) | set(last["heaps"])):
        s0, f0 = first["heaps"].get(nr, (0, 0))
        s1, f1 = last["heaps"].get(nr, (0, 0))
        if abs((s1 - f1) - (s0 - f0)) >= 0.1 * mib or abs(s1 - s0) >= 0.1 * mib:
            on = ", ".join("%s%s" % (n, " ×%d" % k if k > 1 else "")
                           for n, k in owners.get(nr, collections.Counter()).most_common())
            lines.append("| %s | %.1f | %+.2f | %.1f | %+.2f | %.1f | %s |" % (
                "main" if nr == 0 else nr, (s1 - f1) / mib, ((s1 - f1) - (s0 - f0)) / mib, s1 / mib, (s1 - s0) / mib,
                f1 / mib, on or ("none" if owners else "not read")))
    growth = {
        "main arena": in_use(last, lambda nr: nr == 0) - in_use(first, lambda nr: nr == 0),
        "thread arenas": in_use(last, lambda nr: nr != 0) - in_use(first, lambda nr: nr != 0),
        "mmapped chunks": last["mmap"] - first["mmap"],
        "free held in arenas": sum(f for _, f in last["heaps"].values()) - sum(f for _, f in first["heaps"].values()),
    }
    lines.append("")
    lines.append("all of it: main arena %+.2f, thread arenas %+.2f, mmapped chunks %+.2f MiB in use "
                 "(%.3f MiB/min), free chunks held in arenas %+.2f MiB" % (
                     growth["main arena"] / mib, growth["thread arenas"] / mib, growth["mmapped chunks"] / mib,
                     (growth["main arena"] + growth["thread arenas"] + growth["mmapped chunks"]) / mib / span,
                     growth["free held in arenas"] / mib))
    # Whether it levels off: the in-use growth of the second half of the
    # settled part against the first.
    middle = min(settled, key=lambda s: abs(minute(s) - (minute(first) + minute(last)) / 2.0))
    total = lambda s: in_use(s, lambda nr: True) + s["mmap"]
    if middle is not first and middle is not last:
        lines.append("in use (arenas and mmapped): %+.2f MiB from minute %.1f to %.1f, %+.2f MiB from %.1f to %.1f" % (
            (total(middle) - total(first)) / mib, minute(first), minute(middle),
            (total(last) - total(middle)) / mib, minute(middle), minute(last)))
    # The heap in use swings with the loop's phase (a scene collection away
    # and back frees and makes every source again): its least in each span of
    # five minutes shows a growth that stays; what the arenas hold from the
    # system beside it shows what the allocator keeps.
    spans = collections.OrderedDict()
    for sample in settled:
        spans.setdefault(int((minute(sample) - minute(first)) // 5), []).append(sample)
    held = lambda s: sum(v for v, _ in s["heaps"].values()) + s["mmap"]
    lines.append("least in use (arenas and mmapped) in each span of 5 minutes from minute %.1f: %s MiB; "
                 "most held from the system: %s MiB" % (
                     minute(first), ", ".join("%.1f" % (min(total(s) for s in span) / mib) for span in spans.values()),
                     ", ".join("%.1f" % (max(held(s) for s in span) / mib) for span in spans.values())))
    changed = sorted(n for n in set(first["names"]) | set(last["names"])
                     if first["names"].get(n, 0) != last["names"].get(n, 0))
    lines.append("threads by name, minute %.1f -> %.1f: %d -> %d%s" % (
        minute(first), minute(last), first["threads"], last["threads"],
        "; changed: " + ", ".join("%s %d -> %d" % (n, first["names"].get(n, 0), last["names"].get(n, 0))
                                  for n in changed) if changed else "; no name's count changed"))
    return lines


def juce_block(size, digits):
    """A memory block in JUCE's base-64 text ("<size>.<digits>"), or None."""
    value = 0
    for i, ch in enumerate(digits):
        d = JUCE_DIGITS.find(ch)
        if d < 0:
            return None
        value |= d << (6 * i)
    try:
        return value.to_bytes(size, "little")
    except OverflowError:
        return None


def without_run_time(text):
    """The text with every embedded JUCE memory block opened up (states inside
    states) and the test plug-in's run-time attributes left out."""
    def opened(match):
        block = juce_block(int(match.group(1)), match.group(2))
        if block is None or len(match.group(2)) != (len(block) * 8 + 5) // 6:
            return match.group(0)
        if block[:4] == b"VC2!":  # JUCE's binary XML: magic, length (it follows the XML), the XML
            block = block[8:].rstrip(b"\0")
        return "[" + without_run_time(block.decode("latin-1")) + "]"
    text = re.sub(r"(\d+)\.([.A-Za-z0-9+]{4,})", opened, text)
    return RUN_TIME.sub("", text)


def module_parts(collection):
    """name -> (id, settings) of every source and filter of the module."""
    found = {}
    for source in collection.get("sources", []):
        for part in [source] + source.get("filters", []):
            if part["id"].startswith("mirovane_"):
                settings = {k: without_run_time(v) if isinstance(v, str) else v
                            for k, v in part.get("settings", {}).items()}
                found[part["name"]] = (part["id"], settings)
    return found


def compare(loaded_path, saved_path):
    before, after = (module_parts(json.load(open(p))) for p in (loaded_path, saved_path))
    problems = []
    for name, (kind, settings) in before.items():
        if name not in after:
            problems.append("%s (%s) is missing after the reload" % (name, kind))
        elif after[name] != (kind, settings):
            changed = sorted(k for k in set(settings) | set(after[name][1]) if settings.get(k) != after[name][1].get(k))
            problems.append("%s (%s): %s changed" % (name, kind, ", ".join(changed) or "its id"))
    for name in after:
        if name not in before:
            problems.append("%s appeared after the reload" % name)
    label = os.path.basename(loaded_path)
    if problems:
        print("FAIL: save %s, reloaded and saved again, differs:\n  %s" % (label, "\n  ".join(problems)))
        return 1
    print("save %s reloaded in a fresh OBS and saved again: its %d module sources and filters are unchanged"
          % (label, len(before)))
    return 0


def seconds(hms):
    h, m, s = hms.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def capture_glitches(run):
    """(glitch times, stretches, samples) of the captured tone. A glitch is a
    sample the tone's own recurrence does not predict; those within half a
    second of each other are one glitch."""
    path = run + "/capture.f32"
    if not os.path.exists(path):
        return None
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    log = open(run + "/obs-soak.log", encoding="utf-8", errors="replace").read().splitlines()
    # Where each stretch of the capture starts, and the frames the probe had
    # seen at each report (with the log's clock): sample -> time of day.
    starts, clock = [], []
    for line in log:
        m = re.match(r"(\d+:\d+:\d+\.\d+): \[stagelink-e2e-probe\] capture starts at sample (\d+)", line)
        if m:
            starts.append(int(m.group(2)))
        m = re.match(r"(\d+:\d+:\d+\.\d+): \[stagelink-e2e-probe\] audio of 'Soak Mixer': frames=(\d+)", line)
        if m:
            clock.append((int(m.group(2)), seconds(m.group(1))))
    starts.append(len(samples))

    def when(index):
        for (f0, t0), (f1, t1) in zip(clock, clock[1:]):
            if f0 <= index <= f1 and f1 > f0:
                return t0 + (t1 - t0) * (index - f0) / (f1 - f0)
        return clock[-1][1] if clock else 0.0

    c = 2.0 * math.cos(2.0 * math.pi * TONE_HZ / RATE)
    glitches, last = [], -RATE
    for begin, end in zip(starts, starts[1:]):
        # The first second of a stretch: the mixer's slot and the filters settle.
        first = begin + RATE + 2
        if end <= first:
            continue
        isfinite = math.isfinite
        for n, x0, x1, x2 in zip(range(first, end), samples[first:end], samples[first - 1:end - 1],
                                 samples[first - 2:end - 2]):
            if -0.02 <= x0 - (c * x1 - x2) <= 0.02 and isfinite(x0):
                continue
            if n - last > RATE // 2:
                glitches.append(when(n))
            last = n
    return glitches, len(starts) - 1, len(samples)


UNDERRUN = re.compile(r"\[Mirovane\]\[UNDERRUN\] at=(\d+:\d+:\d+\.\d+) cause=(\w+)(?: writer_gap_ms=(\d+))? buffer='(.*)'$")
UNDERRUN_ROW = re.compile(r"\[Mirovane\]\[UNDERRUNS\] buffer='(.*)' total=(\d+) (.*)$")
# The test probe's packet clock: a packet of a media source that reached the
# source's filters late, before any of the module's.
LATE_PACKET = re.compile(r"^(\d+:\d+:\d+\.\d+): \[stagelink-e2e-probe\] packet of '(.*)' reached its filters "
                         r"([\d.]+) ms late")
# A packet this late has spent most of a buffer's 20 ms reserve against a late
# writer before the module's code ran: the underrun it brings is OBS's thread's.
LATE_PACKET_MS = 15.0
# The loop's steps that restart buffers by design, whatever the cause the
# module gave: the JACK server unplugged and plugged back (every device buffer
# of it starts over) and the scene collection switched away and back (every
# source and filter made anew).
RESTARTING_STEPS = ("jack-stop", "jack-start", "collection-away", "collection-back")
# The steps that start or stop a buffer's writer by design: a scene switch
# hides and shows sources (OBS runs no filter of a hidden one), a filter added
# or removed starts its buffers, and OBS starting starts them all. At those, an
# underrun the module saw come from a start, a restart or a stopped writer is
# expected; a late write is not, unless the same buffer's writer stopped within
# the second after it: a source being hidden slows before its filters stop.
STARTING_STEPS = ("scene", "filter-add", "filter-remove", "start")
STARTING_CAUSES = ("start_up", "new_subscription", "shown_hidden", "writer_stopped", "device_restart")


def place(t, moments, before=1.0, after=3.0):
    """The loop's step (of (time, what) moments) a moment comes with: the
    latest one it follows within after seconds, else the first it precedes
    by at most before (the clocks' skew)."""
    behind = [(m, what) for m, what in moments if 0.0 <= t - m <= after]
    if behind:
        return max(behind)[1]
    ahead = [(m, what) for m, what in moments if -before <= t - m < 0.0]
    return min(ahead)[1] if ahead else None


def step_kind(what):
    """A step's kind: its note without the filter, the scene or the time it names."""
    for prefix in ("editor-", "scan-", "removed-after-", "scene-"):
        if what.startswith(prefix):
            return prefix.rstrip("-")
    return what


def underrun_report(run, events, quit_at):
    """The underruns the module logged, each placed at a step of the loop;
    prints their tables and returns (times, unexplained descriptions)."""
    path = run + "/obs-soak.log"
    lines = open(path, encoding="utf-8", errors="replace").read().splitlines() if os.path.exists(path) else []
    moments = sorted((seconds(t), what) for t, what in events if what != "quit")
    found = [(seconds(m.group(1)), m.group(2), m.group(4), m.group(3)) for m in map(UNDERRUN.search, lines) if m]
    packets = [(seconds(m.group(1)), m.group(2), float(m.group(3))) for m in map(LATE_PACKET.search, lines) if m]
    late_packet_underruns = []
    table = [(m.group(1), int(m.group(2)), m.group(3)) for m in map(UNDERRUN_ROW.search, lines) if m]
    by_name, by_step = collections.OrderedDict(), collections.Counter()
    unexplained = []
    for t, cause, name, gap in found:
        if quit_at and t >= quit_at:
            step = "after the loop"
        else:
            step = place(t, moments) or "no step"
        kind = step_kind(step)
        stopping = cause == "late_write" and any(
            other == name and later == "writer_stopped" and 0.0 < u - t <= 1.0 for u, later, other, _ in found)
        # The reader ran dry while the packet it waited for was late on its
        # source's thread: the underrun comes just before that packet's line.
        late_sources = {source for p, source, late in packets if cause == "late_write" and late >= LATE_PACKET_MS
                        and name.endswith(" from '%s'" % source) and -0.05 <= p - t <= 0.25}
        late_packet = bool(late_sources)
        late_packet_underruns.extend((t, source) for source in late_sources)
        if step == "after the loop" or kind in RESTARTING_STEPS or cause == "device_restart" or late_packet \
                or (kind in STARTING_STEPS and (cause in STARTING_CAUSES or stopping)):
            verdict = "expected"
        else:
            verdict = "unexplained"
            h, rest = divmod(t, 3600)
            mi, s = divmod(rest, 60)
            unexplained.append("%02d:%02d:%06.3f %s%s in '%s' (at %s)" % (
                h, mi, s, cause, " (the writer passed nothing for %s ms)" % gap if gap else "", name, step))
        row = by_name.setdefault(name, collections.Counter())
        row[cause] += 1
        row[verdict] += 1
        by_step[(step_kind(step), verdict)] += 1
    causes = ["start_up", "device_restart", "new_subscription", "shown_hidden", "writer_stopped", "late_write"]
    print()
    print("Underruns by buffer and cause, as the module logged each, placed against the loop's steps (expected: at a "
          "JACK server stop or restart or a scene collection switch, a device restart, after the loop, or a start, "
          "restart or stopped writer (or a late write just before its writer stopped) at a scene switch, a filter "
          "added or removed or OBS's start, or a late write while the packet it waited for reached its source's "
          "filters %g ms late or more; unexplained: the rest):" % LATE_PACKET_MS)
    print()
    print("| buffer | %s | expected | unexplained |" % " | ".join(causes))
    print("|---|%s---|---|" % ("---|" * len(causes)))
    for name, row in by_name.items():
        print("| %s | %s | %d | %d |" % (name, " | ".join(str(row[c]) for c in causes), row["expected"], row["unexplained"]))
    print("| all (%d) | %s | %d | %d |" % (len(found), " | ".join(str(sum(r[c] for r in by_name.values())) for c in causes),
                                          sum(r["expected"] for r in by_name.values()), len(unexplained)))
    print()
    print("Underruns by the loop's step they came with: " + (", ".join(
        "%s %d (%s)" % (step, n, verdict) for (step, verdict), n in sorted(by_step.items())) or "none"))
    if table:
        print("The module's table at its exit: " + "; ".join("'%s' %d" % (name, total) for name, total, _ in table))
    else:
        print("The module's table at its exit: " + ("none" if any("[Mirovane][UNDERRUNS] none" in l for l in lines)
                                                    else "(no line)"))
    for source in sorted({source for _, source, _ in packets}):
        lates = [late for _, other, late in packets if other == source]
        print("Packets of '%s' that reached its filters late (the probe's packet clock, before the module's filters): "
              "%d of 5 ms or more, %d of %g ms or more, the longest %.1f ms; %d late writes came with one" % (
                  source, len(lates), sum(1 for l in lates if l >= LATE_PACKET_MS), LATE_PACKET_MS, max(lates),
                  sum(1 for _, other in late_packet_underruns if other == source)))
    return [t for t, _, _, _ in found], unexplained, [t for t, _ in late_packet_underruns]


def memory_kinds(run, first, last):
    """The anonymous, file and shared resident memory and the mappings at two
    minutes of memory.tsv, as text; "" when the file is missing."""
    path = run + "/memory.tsv"
    if not os.path.exists(path):
        return ""
    lines = [l.rstrip("\n").split("\t") for l in open(path)]
    rows = {r[0]: r for r in lines[1:] if len(r) >= 5 and all(x.isdigit() for x in r[:5])}
    if first not in rows or last not in rows:
        return ""
    a, b = rows[first], rows[last]
    mib = lambda kb: int(kb) / 1024.0
    return "anonymous %.1f -> %.1f MiB, files %.1f -> %.1f MiB, shared %.1f -> %.1f MiB, %s -> %s mappings" % (
        mib(a[1]), mib(b[1]), mib(a[2]), mib(b[2]), mib(a[3]), mib(b[3]), a[4], b[4])


def report(run, minutes):
    minutes = float(minutes)
    failures = []
    rows = [l.rstrip("\n").split("\t") for l in open(run + "/samples.tsv")]
    head, rows = rows[0], [dict(zip(rows[0], r)) for r in rows[1:]]
    rows = [r for r in rows if r["rss_kb"] != "-"]
    counts = collections.Counter(l.strip() for l in open(run + "/counts.txt")) if os.path.exists(run + "/counts.txt") else {}
    events = [l.rstrip("\n").split("\t") for l in open(run + "/events.tsv")]

    print("Soak of %g min (%s)" % (minutes, "AddressSanitizer" if counts.get("asan=1") else "normal build"))
    print()
    print("| exercised | times |")
    print("|---|---|")
    for what, n in sorted(counts.items()):
        if "=" not in what:
            print("| %s | %d |" % (what, n))
    print()
    print("| minute | RSS (MiB) | threads | dropped MIDI | silent blocks | underruns | skipped locks | \"audio is lagging\" | \"Max audio buffering\" |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %.1f | %s | %s | %s | %s | %s | %s | %s |" % (
            r["minute"], int(r["rss_kb"]) / 1024.0, r["threads"], r["dropped_midi"], r["silent_blocks"],
            r["underruns"], r["skipped_locks"], r["audio_lagging"], r["max_buffering"]))
    at_exit = open(run + "/counters-at-exit.txt").read().strip() if os.path.exists(run + "/counters-at-exit.txt") else ""
    print()
    print("Counters at OBS's exit: " + (at_exit.split("[COUNTERS] ")[-1] if at_exit else "(no line)"))

    # Memory after the warm-up (10 minutes, or the first half of a shorter run).
    warm = min(10.0, minutes / 2.0)
    settled = [r for r in rows if float(r["minute"]) >= warm]
    if len(settled) >= 2:
        first, last = int(settled[0]["rss_kb"]), int(settled[-1]["rss_kb"])
        growth = 100.0 * (last - first) / first
        peak = max(int(r["rss_kb"]) for r in settled)
        print("RSS from minute %s to %s: %+.2f %% (%.1f -> %.1f MiB, peak %.1f MiB; goal < 1 %% from minute 10 of a run of 20 or more)" % (
            settled[0]["minute"], settled[-1]["minute"], growth, first / 1024.0, last / 1024.0, peak / 1024.0))
        # The 1 % holds over at least ten settled minutes; a shorter run reports it only.
        if growth >= 1.0 and minutes >= 20:
            failures.append("resident memory grew by %.2f %% after minute %s" % (growth, settled[0]["minute"]))
        # Which kind of memory it is: the heap and other anonymous memory,
        # mapped files, or shared memory (JACK's client maps the server's).
        kinds = memory_kinds(run, settled[0]["minute"], settled[-1]["minute"])
        if kinds:
            print("of it, from minute %s to %s: %s" % (settled[0]["minute"], settled[-1]["minute"], kinds))
        if counts.get("arenas_capped=1"):
            print("(run with glibc's MALLOC_ARENA_MAX=%s: the allocator's arenas capped)" % os.environ.get("MALLOC_ARENA_MAX", "?"))
        threads = [int(r["threads"]) for r in settled]
        print("threads after minute %s: %d .. %d (first %d, last %d)" % (
            settled[0]["minute"], min(threads), max(threads), threads[0], threads[-1]))
        # Steady: no more at the end than at the start of the settled part,
        # give or take the scan and device threads that come and go.
        if threads[-1] > threads[0] + 3:
            failures.append("threads grew from %d to %d" % (threads[0], threads[-1]))
    else:
        failures.append("too few samples after the warm-up")
    # Where the memory went: by arena, from the sampler preloaded into OBS.
    starts = [seconds(t) for t, what in events if what == "start"]
    if os.path.exists(run + "/arenas-soak.log") and starts:
        print("\n".join(arena_growth(run + "/arenas-soak.log", starts[0], warm)))

    lag = int(rows[-1]["audio_lagging"]) if rows else 0
    buffering = int(rows[-1]["max_buffering"]) if rows else 0
    print('OBS\'s log: %d "audio is lagging" lines, %d "Max audio buffering" lines' % (lag, buffering))

    quit_at = [seconds(t) for t, what in events if what == "quit"]
    underrun_times, unexplained_underruns, late_packet_underruns = underrun_report(
        run, events, quit_at[0] if quit_at else None)
    print("%d underruns unexplained%s" % (len(unexplained_underruns), "".join("\n  " + u for u in unexplained_underruns)))
    print()

    found = capture_glitches(run)
    if found is None:
        failures.append("no capture of the monitored tone")
    else:
        glitches, stretches, total = found
        # A device unplugged or plugged back by the run explains what follows
        # within three seconds (and the second before, for the clocks' skew).
        moments = [(seconds(t), what) for t, what in events if what in ("jack-stop", "jack-start")]
        # OBS restarting a source's audio that lagged (a loaded machine starving
        # its audio thread) breaks the tone on OBS's side.
        for line in open(run + "/obs-soak.log", encoding="utf-8", errors="replace"):
            m = re.match(r"(\d+:\d+:\d+\.\d+): .*audio is lagging", line)
            if m:
                moments.append((seconds(m.group(1)), "obs-lagging"))
        explained, unexplained = collections.Counter(), []
        # Once the loop is over, gdb attaches twice (to read the threads'
        # arenas, then for the quit): each attach stops every thread of OBS
        # for a few seconds, its audio included.
        steps = sorted((seconds(t), what) for t, what in events if what != "quit")
        placed, with_underrun = collections.Counter(), 0
        for g in glitches:
            # Where each one is: the loop's step it follows, and whether an
            # underrun of the module's came with it (within half a second).
            placed["after the loop" if quit_at and g >= quit_at[0] else step_kind(place(g, steps) or "no step")] += 1
            if any(abs(g - u) <= 0.5 for u in underrun_times):
                with_underrun += 1
        for g in glitches:
            if quit_at and g >= quit_at[0]:
                explained["after-quit"] += 1
                continue
            near = [what for t, what in moments if -1.0 <= g - t <= 3.0]
            if near:
                explained[near[0]] += 1
            elif any(abs(g - u) <= 0.5 for u in late_packet_underruns):
                explained["late-packet"] += 1
            else:
                unexplained.append(g)
        stops = sum(1 for _, w in moments if w == "jack-stop")
        print("monitored tone: %.1f s captured in %d stretches (each scene collection switch ends one); "
              "%d discontinuities, %d at the %d JACK stops, %d at the restarts, %d where OBS logged a source's "
              "audio lagging, %d with a late write while the tone's packet was late before the module's filters, "
              "%d after the loop (gdb attached to OBS), %d unexplained" % (
                  total / RATE, stretches, len(glitches), explained["jack-stop"], stops, explained["jack-start"],
                  explained["obs-lagging"], explained["late-packet"], explained["after-quit"], len(unexplained)))
        print("discontinuities by the loop's step they came with: %s; %d of them with an underrun of the module "
              "within half a second" % (", ".join("%s %d" % kv for kv in sorted(placed.items())) or "none", with_underrun))
        if total < RATE * minutes * 60 * 0.5:
            failures.append("the capture holds only %.1f s" % (total / RATE))
        for g in unexplained:
            h, rest = divmod(g, 3600)
            m, s = divmod(rest, 60)
            failures.append("a discontinuity of the tone at %02d:%02d:%06.3f, away from any unplugging" % (h, m, s))

    reports = glob.glob(run + "/asan-*")
    # The crashing test plug-in raises SIGSEGV on purpose in the scanner
    # program it is scanned by (a child of OBS, preloaded alike).
    on_purpose = [r for r in reports if re.search(r"in __GI_raise .*\n.*in stagelink_fixture::actOnEnvironment",
                                                  open(r, errors="replace").read())]
    # LeakSanitizer's part of a report (with --lsan) is scripts/lsan-report.py's.
    ours = [r for r in reports if r not in on_purpose
            and re.search(r"zel::|mirovane-stagelink|juce::",
                          open(r, errors="replace").read().split("ERROR: LeakSanitizer")[0])]
    if counts.get("asan=1"):
        print("AddressSanitizer: %d reports: %d of the crashing test plug-in's SIGSEGV in the scanner program "
              "(on purpose), %d others with a frame of the module" % (len(reports), len(on_purpose), len(ours)))
    for r in ours:
        failures.append("AddressSanitizer report from the module's code: " + r)
    reloaded = [k.split("=", 1)[1] for k in counts if k.startswith("saves reloaded as collections=")]
    if reloaded:
        print("saves reloaded as scene collections of their own and saved again: %s (each compared in reload-all.txt)"
              % reloaded[0])
    if not counts.get("reload=1"):
        failures.append("a reloaded save differs (see above and reload-all.txt)")

    print()
    if failures:
        print("FAIL:\n  " + "\n  ".join(failures))
        return 1
    print("soak passed: no crash, no hang, OBS quit with status 0 each time, %s, "
          "no unexplained discontinuity, the saves reload unchanged"
          % ("memory and threads steady" if minutes >= 20 else "threads steady (memory is checked on runs of 20 min or more)"))
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "arenas":
        sys.exit(arenas(sys.argv[2], sys.argv[3]))
    if sys.argv[1] == "arena-growth":
        loop = [seconds(l.split("\t")[0]) for l in open(sys.argv[3]) if l.rstrip("\n").endswith("\tstart")]
        print("\n".join(arena_growth(sys.argv[2], loop[0] if loop else 0.0,
                                     float(sys.argv[4]) if len(sys.argv) > 4 else 10.0)))
        sys.exit(0)
    if sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    sys.exit(report(sys.argv[2], sys.argv[3]))
