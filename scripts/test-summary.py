#!/usr/bin/env python3
"""Sums up the GoogleTest XML reports of one ctest run: how many cases ran,
passed, were skipped (each with its reason) and failed (each by name).
   test-summary.py <folder of XML reports>"""
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def first_line(text):
    lines = [line.strip() for line in (text or "").splitlines() if line.strip()]
    # GoogleTest puts "file:line" first and the reason after it.
    if len(lines) > 1 and ":" in lines[0] and " " not in lines[0]:
        lines = lines[1:]
    return lines[0] if lines else "(no reason given)"


def main(folder):
    passed, skipped, failed = 0, [], []
    reports = sorted(pathlib.Path(folder).glob("*.xml"))
    for report in reports:
        try:
            root = ElementTree.parse(report).getroot()
        except ElementTree.ParseError as error:
            failed.append(f"{report.name}: unreadable report ({error})")
            continue
        for case in root.iter("testcase"):
            name = f"{case.get('classname')}.{case.get('name')}"
            if case.find("failure") is not None:
                failed.append(name)
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                reason = case.find("skipped")
                skipped.append((name, first_line(reason.get("message") if reason is not None else "")))
            elif case.get("status", "run") == "run":
                passed += 1
    total = passed + len(skipped) + len(failed)
    print(f"test cases: {total} ({passed} passed, {len(skipped)} skipped, {len(failed)} failed)"
          f" from {len(reports)} reports")
    for name, reason in skipped:
        print(f"  skipped {name}: {reason}")
    for name in failed:
        print(f"  FAILED {name}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
