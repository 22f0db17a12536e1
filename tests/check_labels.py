#!/usr/bin/env python3
"""Every test carries at least one label, each from the known list, so `ctest -L unit` and the
other labels select what they say (docs/developer.md). Reads the tests as CTest lists them.

    check_labels.py CTEST BUILD_DIR
"""
import json
import subprocess
import sys

LABELS = {"unit", "db", "pg", "gui", "e2e", "package"}


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    ctest, build = argv[1], argv[2]
    out = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True)
    if out.returncode != 0:
        print(out.stdout + out.stderr, file=sys.stderr)
        return 2
    problems = []
    tests = json.loads(out.stdout)["tests"]
    for t in tests:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        labels = props.get("LABELS", [])
        if not labels:
            problems.append(f"{t['name']}: no label (one of {', '.join(sorted(LABELS))})")
        for l in labels:
            if l not in LABELS:
                problems.append(f"{t['name']}: unknown label '{l}' (known: {', '.join(sorted(LABELS))})")
        if "pg" in labels and "db" not in labels:
            problems.append(f"{t['name']}: a pg test is a db test too")
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{len(tests)} tests, each labelled")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
