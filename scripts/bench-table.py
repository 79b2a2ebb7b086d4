#!/usr/bin/env python3
"""The table at the end of scripts/bench, from the <name>.txt outputs of one
run (also written to summary.json in the same folder).

Each benchmark program prints its own rows, one line each, after its report
(bench/BenchRow.h prints them):

    @row | <measure> | <value> | <peer> | <ratio> | <goal>

value is the measured value with its unit, peer what it is compared with (or
"-"), ratio one number (or "-"), goal "<op> <number>[unit]" with op one of >=,
<=, > and < (or "-"). A goal without a unit, or with "x", applies to the
ratio when there is one, else to the number the value starts with; a goal
with another unit ("us", "%", ...) applies to the value, which must have that
unit. A value of "-" marks a row the program could not measure. Nothing else
of a program's output is read. A program that printed no row at all shows as
one row saying so, so that a missing program cannot pass unseen.

    bench-table.py <results folder> [--check]

With --check the exit status is 1 when a program has no rows or a row is not
measured (the goals themselves are reported, never enforced)."""
import json
import os
import re
import sys

ROW = re.compile(r"^@row \|(.*)$")
NUMBER = r"[-+]?[0-9]+(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?"
GOAL = re.compile(r"^(>=|<=|>|<)\s*(" + NUMBER + r")\s*(\S*)$")
VALUE = re.compile(r"^(" + NUMBER + r")\s*(\S*)")


def parse_row(program, line):
    m = ROW.match(line.strip())
    if not m:
        return None
    fields = [f.strip() for f in m.group(1).split("|")]
    if len(fields) != 5:
        return {"benchmark": program, "measure": line.strip(), "value": "-", "peer": "-",
                "ratio": None, "goal": "-", "met": "bad row"}
    measure, value, peer, ratio, goal = fields
    try:
        ratio_number = None if ratio == "-" else float(ratio)
    except ValueError:
        ratio_number = None
    row = {"benchmark": program, "measure": measure, "value": value, "peer": peer,
           "ratio": ratio_number, "goal": goal}
    row["met"] = judge(row)
    return row


def judge(row):
    """yes / NO / - (no goal) / not measured / bad goal."""
    if row["value"] == "-":
        return "not measured"
    goal = row["goal"]
    if goal == "-":
        return "-"
    m = GOAL.match(goal)
    if not m:
        return "bad goal"
    op, target, unit = m.group(1), float(m.group(2)), m.group(3)
    if unit in ("", "x") and row["ratio"] is not None:
        actual = row["ratio"]
    else:
        v = VALUE.match(row["value"])
        if not v or (unit not in ("", "x") and not v.group(2).startswith(unit)):
            return "bad goal"
        actual = float(v.group(1))
    ok = {">=": actual >= target, "<=": actual <= target, ">": actual > target, "<": actual < target}[op]
    return "yes" if ok else "NO"


def rows_of(program, text):
    rows = [r for r in (parse_row(program, line) for line in text.splitlines()) if r is not None]
    if not rows:
        rows = [{"benchmark": program, "measure": "(the program printed no rows)", "value": "-", "peer": "-",
                 "ratio": None, "goal": "-", "met": "not measured"}]
    return rows


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    check = "--check" in sys.argv[1:]
    if len(args) != 1:
        print(__doc__)
        return 2
    folder = args[0]
    rows = []
    for file in sorted(os.listdir(folder)):
        if file.endswith(".txt") and file != "load.txt":
            with open(os.path.join(folder, file), encoding="utf-8", errors="replace") as f:
                rows += rows_of(file[:-4], f.read())
    with open(os.path.join(folder, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(rows, f, indent=2)

    print("\n== Every measured value beside its peer and goal (results in %s)" % folder)
    load = os.path.join(folder, "load.txt")
    if os.path.exists(load):
        with open(load, encoding="utf-8") as f:
            for line in f.read().splitlines():
                print("  machine load %s" % line)
    if not rows:
        print("  (no benchmark output found)")
        return 1 if check else 0
    heads = ("benchmark", "measure", "value", "peer", "ratio", "goal", "met")
    cells = [[r["benchmark"], r["measure"], r["value"], r["peer"],
              "-" if r["ratio"] is None else "%.2f" % r["ratio"], r["goal"], r["met"]] for r in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, h in enumerate(heads)]
    widths[1] = min(widths[1], 72)
    line = "  " + "  ".join("%-*s" for _ in heads)
    print(line % tuple(x for pair in zip(widths, heads) for x in pair))
    for c in cells:
        c[1] = c[1][:widths[1]]
        print(line % tuple(x for pair in zip(widths, c) for x in pair))
    missing = [r for r in rows if r["met"] in ("not measured", "bad row", "bad goal")]
    unmet = [r for r in rows if r["met"] == "NO"]
    print("  %d rows, %d goals not met, %d rows not measured or malformed" % (len(rows), len(unmet), len(missing)))
    return 1 if check and missing else 0


if __name__ == "__main__":
    sys.exit(main())
