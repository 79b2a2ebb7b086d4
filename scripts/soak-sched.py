#!/usr/bin/env python3
"""What delayed OBS's media threads, from a scheduler recording of a soak
(scripts/soak with STAGELINK_SOAK_SCHED=1 makes one).

  soak-sched.py <perf script text> <realtime - monotonic seconds> <OBS pid> <OBS log> [<events.tsv>]

The text (gzip-compressed when its name ends in .gz) is `perf script -F comm,pid,tid,cpu,time,event,trace[,ip,sym]` of
sched:sched_waking and sched:sched_switch events of the media threads (both
directions) and of cpu-clock samples of every recorded processor. A media
thread (OBS's "mp_media_thread", which passes a media source's packets to its
filters and to audio capture callbacks) sleeps until its next packet is due;
each wake-up is one tick. For each tick it tells how long the thread, once
woken, waited for a processor (run-queue wait: the scheduler gave the core to
another thread first) and behind which thread; where it slept when it was not
sleeping until its next packet (a lock, a page fault, a read); and for every
late write the module logged ([Mirovane][UNDERRUN] ... cause=late_write) the
tick it came from: late from the wake-up itself, from a processor that ran
nothing at all for a while (no cpu-clock sample: the virtual processor was not
running, or the kernel had its interrupts off), from the run-queue wait, or
from waits for a processor once the tick ran (pre-emptions, most often by
another process's real-time threads), with the threads that had it meanwhile.
"""
import bisect
import collections
import datetime
import gzip
import re
import statistics
import sys

EVENT = re.compile(r"^\s*(.+?)\s+(\d+)/(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+(\S+?):(?:\s+(.*))?$")
SWITCH = re.compile(r"prev_comm=(.*) prev_pid=(\d+) .*prev_state=(\S+) ==> next_comm=(.*) next_pid=(\d+)")
WAKING = re.compile(r"comm=(.*) pid=(\d+) ")
UNDERRUN = re.compile(r"\[Mirovane\]\[UNDERRUN\] at=(\d\d):(\d\d):([\d.]+) cause=late_write writer_gap_ms=(\d+) buffer='(.*)'$")


def read(path):
    """events (time, cpu, tid, pid, comm, kind, fields, frames) in time order."""
    events, current = [], None
    opener = gzip.open if path.endswith(".gz") else open
    for line in opener(path, "rt", errors="replace"):
        m = EVENT.match(line)
        if m:
            comm, pid, tid, cpu, t, kind, rest = m.groups()
            current = [float(t), int(cpu), tid, pid, comm, kind, rest or "", []]
            events.append(current)
        elif current is not None and line.strip():
            parts = line.split(None, 1)
            current[7].append(parts[1].strip() if len(parts) > 1 else parts[0])
    events.sort(key=lambda e: e[0])
    return events


def sleep_kind(frames):
    text = " ".join(frames[:12])
    for key, name in (("do_nanosleep", "sleep until the next packet"), ("futex", "lock or condition (futex)"),
                      ("page_fault", "page fault"), ("rwsem", "mmap_lock"), ("ksys_read", "read"),
                      ("do_sys_poll", "poll")):
        if key in text:
            return name
    return "unknown (no stack)" if not frames else "other: " + " < ".join(frames[2:5])


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))] if ordered else 0.0


def main(path, offset, obs_pid, log_path, events_path=None):
    def wall(t):
        return datetime.datetime.fromtimestamp(t + offset, datetime.timezone.utc).strftime("%H:%M:%S.%f")[:-3]

    events = read(path)
    process = {}  # tid -> pid, as far as the recording saw them
    samples = collections.defaultdict(list)
    media = set()
    for t, cpu, tid, pid, comm, kind, rest, _ in events:
        process[tid] = pid
        if kind.startswith("cpu-clock"):
            samples[cpu].append(t)
        if pid == obs_pid and comm == "mp_media_thread":
            media.add(tid)

    # Processors that ran nothing, not even the idle task, for 1.5 sample periods or more.
    holes = collections.defaultdict(list)
    period = 0.0
    for cpu, ts in samples.items():
        if len(ts) > 10:
            period = statistics.median(b - a for a, b in zip(ts, ts[1:]))
            holes[cpu] = [(a, b) for a, b in zip(ts, ts[1:]) if b - a >= 1.5 * period]

    def hole_in(cpu, start, end):
        return max((min(b, end) - max(a, start) for a, b in holes.get(cpu, []) if a < end and b > start), default=0.0)

    # Per media thread: every time it got a processor, after a wake-up or a pre-emption.
    runs = collections.defaultdict(list)  # tid -> [(woken, ran, cpu, holder, waker, slept_in)]
    woken, preempted, slept = {}, {}, {}
    for t, cpu, tid, pid, comm, kind, rest, frames in events:
        if kind == "sched:sched_waking":
            m = WAKING.search(rest)
            if m and m.group(2) in media and m.group(2) not in woken:
                woken[m.group(2)] = (t, comm)
        elif kind == "sched:sched_switch":
            m = SWITCH.search(rest)
            if not m:
                continue
            prev_comm, prev, state, next_comm, nxt = m.groups()
            if prev in media:
                woken.pop(prev, None)  # its switch to it went unrecorded
                if state.startswith("R"):
                    preempted[prev] = t
                else:
                    slept[prev] = sleep_kind(frames) if frames else None
            if nxt in media:
                holder = prev_comm if prev == "0" else "%s (%s)" % (prev_comm, "OBS" if process.get(prev) == obs_pid
                                                                     else "pid " + process.get(prev, "?"))
                if nxt in woken:
                    w, waker = woken.pop(nxt)
                    runs[nxt].append((w, t, cpu, holder, waker, slept.pop(nxt, None)))
                elif nxt in preempted:
                    runs[nxt].append((preempted[nxt], t, cpu, holder, None, "pre-empted"))
                preempted.pop(nxt, None)

    # Ticks: the runs that come after a sleep of 5 ms or more (one per packet);
    # the waits for a processor after each tick started (pre-emptions, short
    # sleeps) count to it, with the threads that had the processor meanwhile.
    ticks, inside = {}, {}
    for tid, rs in runs.items():
        ts, waits = [], []
        for r in rs:
            if r[5] != "pre-empted" and (not ts or r[0] - ts[-1][0] >= 0.005):
                ts.append(r)
                waits.append([0.0, 0, collections.Counter()])
            elif waits:
                waits[-1][0] += r[1] - r[0]
                waits[-1][1] += 1
                waits[-1][2][r[3]] += r[1] - r[0]
        if len(ts) > 10:
            ticks[tid], inside[tid] = ts, waits

    print("Media threads of OBS %s (one tick per packet; waits are from the wake-up to the processor):" % obs_pid)
    for tid, ts in sorted(ticks.items()):
        interval = statistics.median(b[0] - a[0] for a, b in zip(ts, ts[1:]))
        waits = [r[1] - r[0] for r in runs[tid]]
        behind = collections.Counter(r[3] for r in runs[tid] if r[1] - r[0] > 0.001)
        kinds = collections.Counter(r[5] for r in runs[tid] if r[5] and r[5] != "pre-empted")
        print("  thread %s: %d ticks every %.1f ms; run-queue wait median %.3f ms, p99 %.2f, p99.9 %.2f, max %.2f ms; "
              "over 2 ms %d times" % (tid, len(ts), interval * 1e3, 1e3 * statistics.median(waits),
                                      1e3 * percentile(waits, .99), 1e3 * percentile(waits, .999), 1e3 * max(waits),
                                      sum(w > 0.002 for w in waits)))
        print("    waits over 1 ms were behind: %s" % (", ".join("%s %d" % kv for kv in behind.most_common(6)) or "none"))
        long_ticks = [w for w in inside[tid] if w[0] > 0.002]
        print("    ticks that waited over 2 ms for a processor after they started: %d%s" % (
            len(long_ticks), "" if not long_ticks else " (worst %.1f ms)" % (1e3 * max(w[0] for w in long_ticks))))
        print("    it slept in: %s" % (", ".join("%s %d" % kv for kv in kinds.most_common()) or "(no stacks recorded)"))
    if holes:
        print("Processors that ran nothing for %.1f ms or more (cpu-clock samples every %.1f ms missing): %s" % (
            1.5 * period * 1e3, period * 1e3,
            ", ".join("cpu%d %d (longest %.1f ms)" % (c, len(h), 1e3 * max((b - a for a, b in h), default=0))
                      for c, h in sorted(holes.items()))))

    steps = []
    if events_path:
        for line in open(events_path):
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2:
                steps.append((fields[0], fields[1]))

    def step_at(hms):
        i = bisect.bisect_right([s for s, _ in steps], hms) - 1
        return steps[i][1] if i >= 0 else "-"

    day = datetime.datetime.fromtimestamp(events[0][0] + offset, datetime.timezone.utc) if events else None
    print("Late writes the module logged, against the media thread tick that was late:")
    found = False
    for line in open(log_path, errors="replace"):
        m = UNDERRUN.search(line.rstrip("\n"))
        if not m or day is None:
            continue
        found = True
        h, mi, s, gap, buffer = m.groups()
        at = day.replace(hour=int(h), minute=int(mi), second=0, microsecond=0).timestamp() + float(s) - offset
        # The tick that wrote late: one of the last ones begun by then,
        # late in starting or slowed by waits for a processor once begun.
        # Only the threads that pass packets (OBS's media thread wakes at
        # least every 200 ms), and only ticks within the writer's gap of it.
        best = None
        for tid, ts in ticks.items():
            interval = statistics.median(b[0] - a[0] for a, b in zip(ts, ts[1:]))
            if interval > 0.2:
                continue
            i = bisect.bisect_right([r[1] for r in ts], at + 0.005)
            for j in range(max(1, i - 3), i):
                late = max(0.0, ts[j][1] - ts[j - 1][1] - interval) + inside[tid][j][0]
                near = abs(ts[j][1] - at) <= int(gap) / 1000.0 + 0.01
                if near and late > 0.002 and (best is None or late > best[0]):
                    best = (late, tid, interval, ts[j - 1], ts[j], inside[tid][j])
        hms = "%s:%s:%s" % (h, mi, s)
        if best is None:
            print("  %s %s (writer gap %s ms, step %s): no media thread tick late around it" % (hms, buffer, gap, step_at(hms)))
            continue
        late, tid, interval, before, tick, waits = best
        due = before[1] + interval
        wake_late = max(0.0, tick[0] - due)
        wait = tick[1] - tick[0]
        print("  %s %s (writer gap %s ms, step %s): thread %s was %.1f ms late with a packet: woken %.1f ms late "
              "(by %s; cpu%d ran nothing for %.1f ms of that), then waited %.1f ms for cpu%d behind %s; once running "
              "it waited %.1f ms more for a processor in %d pre-emptions or wake-ups%s" % (
                  hms, buffer, gap, step_at(hms), tid, 1e3 * (max(0.0, tick[1] - due) + waits[0]), wake_late * 1e3,
                  tick[4], tick[2], hole_in(tick[2], due, tick[0]) * 1e3, wait * 1e3, tick[2], tick[3], 1e3 * waits[0],
                  waits[1], "" if not waits[2] else ", behind " + ", ".join(
                      "%s %.1f ms" % (who, 1e3 * t) for who, t in waits[2].most_common(3))))
    if not found:
        print("  none")
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None))
