#!/usr/bin/env python3
"""Judges Doxygen's warnings for the public headers.

    check_warnings.py WARNINGS.log BASELINE SOURCE_DIR [--werror]

A warning is "header: text" without its line number. Every warning that the
baseline (undocumented.txt: the public items not yet documented) does not
list is reported, and fails with --werror: a new public item comes with its
documentation. Baseline entries that no longer occur are reported so that they
can be removed.
"""
import re
import sys


def normal(line, source):
    line = line.strip()
    if not line:
        return None
    line = line.replace(source.rstrip("/") + "/", "")
    return re.sub(r"^([^:]+):\d+: (warning: )?", r"\1: ", line)


def main():
    log, baseline, source = sys.argv[1:4]
    werror = "--werror" in sys.argv[4:]
    with open(log, encoding="utf-8", errors="replace") as f:
        found = {w for w in (normal(l, source) for l in f) if w}
    with open(baseline, encoding="utf-8") as f:
        known = {l.strip() for l in f if l.strip() and not l.startswith("#")}
    new = sorted(found - known)
    gone = sorted(known - found)
    for w in new:
        print("docs: " + w)
    if gone:
        print("docs: %d entries of %s are documented now; remove them from the list" % (len(gone), baseline))
    print("docs: %d warnings, %d of them listed as not yet documented, %d new" % (len(found), len(found & known), len(new)))
    return 1 if new and werror else 0


if __name__ == "__main__":
    sys.exit(main())
