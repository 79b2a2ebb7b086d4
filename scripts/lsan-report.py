#!/usr/bin/env python3
"""LeakSanitizer's reports of a run, sorted into the module's leaks and the
leaks of the programs and libraries around it.

  lsan-report.py <suppression file> <report>...

Each report is a log_path file of AddressSanitizer's runtime, written at the
exit of an OBS (or of a scanner program it started) that ran with
detect_leaks=1 and no suppressions: every leak is in it, with its stack.
A leak is the module's when a frame of its stack is the module's code
(namespace zel, JUCE as built into the module or the scanner, anything in a
mirovane file): such a leak is never suppressed, whatever the file says.
Any other leak must match a line "leak:<pattern>" of the suppression file, as
LeakSanitizer matches them (the pattern, with * as any text, found in a frame's
function, file or module name). The suppression file is kept in LeakSanitizer's
own format, so LSAN_OPTIONS=suppressions=<file> gives the same sorting by
hand, except that it cannot keep the module's stacks out of a pattern.

Prints one line per report and every leak that is the module's or matches no
pattern (with its stack); exit status 1 when there is any.
"""
import re
import sys

OURS = re.compile(r"zel::|juce::|kevaui::|mirovane", re.IGNORECASE)
HEADER = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\) allocated from:")
FRAME = re.compile(r"^\s+#\d+ 0x[0-9a-f]+ (?:in )?(.*)$")


def patterns(path):
    found = []
    for line in open(path):
        line = line.strip()
        if line.startswith("leak:"):
            text = line[len("leak:"):]
            # LeakSanitizer's templates: * is any text, ^ and $ anchor.
            regex = re.escape(text.lstrip("^").rstrip("$")).replace(r"\*", ".*")
            regex = ("^" if text.startswith("^") else "") + regex + ("$" if text.endswith("$") else "")
            found.append((text, re.compile(regex)))
    return found


def leaks(path):
    """(kind, bytes, objects, frames) of every leak in one report."""
    current = None
    for line in open(path, errors="replace"):
        header = HEADER.match(line)
        if header:
            if current:
                yield current
            current = (header.group(1), int(header.group(2)), int(header.group(3)), [])
            continue
        frame = FRAME.match(line)
        if current and frame:
            current[3].append(frame.group(1))
        elif current and not line.strip():
            yield current
            current = None
    if current:
        yield current


def frame_parts(frame):
    """The function, file and module names of one frame as printed."""
    parts = []
    module = re.search(r"\(([^()+]+)\+0x[0-9a-f]+\)\s*$", frame)
    if module:
        parts.append(module.group(1))
    located = re.match(r"(.*?) (/\S+?)(?::\d+)*(?::\d+)?\s*$", frame)
    if located:
        parts += [located.group(1), located.group(2)]
    else:
        parts.append(frame)
    return parts


def main():
    rules = patterns(sys.argv[1])
    used = {text: 0 for text, _ in rules}
    bad = []
    for report in sys.argv[2:]:
        ours = others = suppressed = 0
        for kind, size, objects, frames in leaks(report):
            if any(OURS.search(f) for f in frames):
                ours += 1
                bad.append((report, "the module's", kind, size, objects, frames))
                continue
            rule = next((text for text, regex in rules
                         if any(regex.search(p) for f in frames for p in frame_parts(f))), None)
            if rule is None:
                others += 1
                bad.append((report, "unsuppressed", kind, size, objects, frames))
            else:
                suppressed += 1
                used[rule] += 1
        print("%s: %d leaks of the module, %d suppressed, %d matching no suppression"
              % (report, ours, suppressed, others))
    for report, what, kind, size, objects, frames in bad:
        print("\n%s leak (%s): %s leak of %d bytes in %d objects" % (what, report, kind, size, objects))
        for f in frames[:30]:
            print("    " + f)
    unused = [text for text, n in used.items() if n == 0]
    if unused:
        print("\nsuppressions that matched nothing in this run: " + ", ".join(unused))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
