#!/usr/bin/env python3
"""The table at the end of scripts/bench: every ratio a benchmark printed
against its peer, beside the goal it printed with it (or "-" where the
benchmark states none), from the <name>.txt files of one run; also written to
summary.json in the same folder."""
import json
import os
import re
import sys

NUMBER = r"([0-9]+(?:\.[0-9]+)?)"
# A ratio is a line that names two things divided ("ours / peer ... 1.23") or
# calls its number a ratio, or states a goal.
RATIO_LINE = re.compile(r"(/|\bratio\b|\bgoal\b)", re.IGNORECASE)
GOAL = re.compile(r"goal:?\s*([^),;]*)", re.IGNORECASE)


def ratio_of(line):
    """The number the line gives as its ratio: the one after '=' or 'ratio',
    else the last number before any parenthesis."""
    for pattern in (r"=\s*" + NUMBER, r"\bratio\s+" + NUMBER, r":\s*" + NUMBER + r"\s*$"):
        m = re.search(pattern, line, re.IGNORECASE)
        if m:
            return float(m.group(1))
    head = line.split("(")[0]
    numbers = re.findall(NUMBER, head)
    return float(numbers[-1]) if numbers else None


def rows_of(name, text):
    rows = []
    section_goal = None   # a heading's goal holds for the ratios below it
    for raw in text.splitlines():
        line = raw.strip()
        if not line:
            section_goal = None
            continue
        if not RATIO_LINE.search(line) or line.startswith(("Benchmark", "-", "Run on", "CPU", "Load")):
            continue
        if re.match(r"^\S+\s+[0-9.]+ (ns|us|ms|s)\s+[0-9.]+ (ns|us|ms|s)\b", line):  # a result row (see the JSON)
            continue
        value = ratio_of(line)
        goal = GOAL.search(line)
        goal = goal.group(1).strip() if goal else None
        if value is None:
            if goal:
                section_goal = goal
            continue
        what = re.split(r"\s*=|\s+\(|:\s*[0-9]", line)[0].strip().rstrip(":")
        rows.append({"benchmark": name, "measure": " ".join(what.split()), "ratio": value,
                     "goal": goal or section_goal or "-"})
    return rows


def counter_rows(name, path):
    """Counters a benchmark names as ratios (ratio_to_ring_copy, ...)."""
    try:
        with open(path, encoding="utf-8") as f:
            runs = json.load(f).get("benchmarks", [])
    except (OSError, ValueError):
        return []
    rows = []
    for run in runs:
        for key, value in run.items():
            if re.search(r"(^|_)ratio(_|$)", key) and isinstance(value, (int, float)):
                rows.append({"benchmark": name, "measure": "%s %s" % (run.get("name", ""), key),
                             "ratio": float(value), "goal": "-"})
    return rows


def main():
    folder = sys.argv[1]
    rows = []
    for file in sorted(os.listdir(folder)):
        if file.endswith(".txt"):
            name = file[:-4]
            with open(os.path.join(folder, file), encoding="utf-8", errors="replace") as f:
                rows += rows_of(name, f.read())
            rows += counter_rows(name, os.path.join(folder, name + ".json"))
    with open(os.path.join(folder, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(rows, f, indent=2)

    print("\n== Ratios against their peers (results in %s)" % folder)
    if not rows:
        print("  (no ratios printed)")
        return 0
    widths = [max(len(r["benchmark"]) for r in rows), min(70, max(len(r["measure"]) for r in rows))]
    print("  %-*s  %-*s  %8s  %s" % (widths[0], "benchmark", widths[1], "measure", "ratio", "goal"))
    for r in rows:
        print("  %-*s  %-*s  %8.3f  %s" % (widths[0], r["benchmark"], widths[1], r["measure"][:widths[1]], r["ratio"], r["goal"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
