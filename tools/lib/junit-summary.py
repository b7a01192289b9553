#!/usr/bin/python3
"""What CTest recorded of test runs, from their JUnit files (ctest --output-junit).

    junit-summary.py TITLE FILE [TITLE FILE]...

For each run: one line with the counts and the wall time, the slowest tests, and for every test that
failed (or was not run for a reason other than a skip it asked for) its name, its time and what
it printed that says why: the lines of Qt Test's and the Wine checks' verdicts ("FAIL!",
"FAIL ", with the location and the compared values after them), or, when it printed none of
those (a crash, a time-out), the end of its output. A file that is missing is said to be (its
step did not reach the tests). Ends with the counts of all runs in one line, "N passed, N failed,
N skipped". Exits 0 when no file holds a failure, 1 when one does.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

VERDICT = re.compile(r"^(FAIL!|FAIL |XPASS|QFATAL|Totals:|Subprocess|.*(Segmentation|Aborted|"
                     r"AddressSanitizer|runtime error:))")
# Lines of Qt Test that belong to the verdict above them.
DETAIL = re.compile(r"^\s+(Loc:|Actual|Expected)")
TAIL = 30
WIDTH = 300


def why(output):
    lines = output.splitlines()
    picked = []
    for index, line in enumerate(lines):
        if VERDICT.match(line) or (picked and picked[-1] == index - 1 and DETAIL.match(line)):
            picked.append(index)
    chosen = [lines[i] for i in picked] if picked else lines[-TAIL:]
    return [line if len(line) <= WIDTH else line[:WIDTH] + " ..." for line in chosen]


def summary(title, path):
    """Prints the run's record; returns (passed, failed, skipped), or None without a record."""
    try:
        suite = ElementTree.parse(path).getroot()
    except OSError:
        print(f"{title}: no CTest record at {path} (its step did not reach these tests)")
        return None
    except ElementTree.ParseError as error:
        print(f"{title}: CTest's record {path} cannot be read: {error}")
        return None
    cases = suite.findall(".//testcase")
    failed = []
    skipped = []
    for case in cases:
        status = case.get("status", "")
        skip = case.find("skipped")
        if status == "fail" or case.find("failure") is not None:
            failed.append(case)
        elif status in ("notrun", "disabled"):
            reason = skip.get("message", "") if skip is not None else status
            # A test that asked to be skipped (SKIP_RETURN_CODE) is no failure; one left out
            # because its fixture failed, or that could not start, is.
            (skipped if "SKIP_" in reason or status == "disabled" else failed).append(case)
    total = sum(float(case.get("time", 0) or 0) for case in cases)
    print(f"{title}: {len(cases)} tests, {len(failed)} failed, {len(skipped)} skipped; "
          f"{suite.get('time', '?')} s wall, {total:.0f} s in tests")
    slowest = sorted(cases, key=lambda case: -float(case.get("time", 0) or 0))[:5]
    print(f"{title}: slowest: " + ", ".join(
        f"{case.get('name')} {float(case.get('time', 0) or 0):.0f} s" for case in slowest))
    for case in failed:
        failure = case.find("failure")
        skip = case.find("skipped")
        # CTest's record names no reason for a failure (exit code, crash or time-out alike):
        # the time and the output tell.
        reason = (failure.get("message") if failure is not None else
                  skip.get("message") if skip is not None else case.get("status")) or "failed"
        print(f"{title}: FAILED {case.get('name')} ({reason}, "
              f"{float(case.get('time', 0) or 0):.1f} s)")
        lines = why(case.findtext("system-out") or "")
        for line in lines or ["(no output)"]:
            print(f"    {line}")
    return len(cases) - len(failed) - len(skipped), len(failed), len(skipped)


def main():
    if len(sys.argv) < 3 or len(sys.argv) % 2 != 1:
        sys.exit("usage: junit-summary.py TITLE FILE [TITLE FILE]...")
    totals = [0, 0, 0]
    for title, path in zip(sys.argv[1::2], sys.argv[2::2]):
        counts = summary(title, path)
        for i, count in enumerate(counts or ()):
            totals[i] += count
    print(f"{totals[0]} passed, {totals[1]} failed, {totals[2]} skipped")
    return 1 if totals[1] else 0


if __name__ == "__main__":
    sys.exit(main())
