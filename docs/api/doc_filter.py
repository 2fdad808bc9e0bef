#!/usr/bin/env python3
"""Doxygen's input filter for the public headers: their plain comments are
their documentation. A comment that opens a line documents what follows it;
one after code on the same line documents that line's member."""
import re
import sys

out = []
with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
    text = f.read()
for line in text.split("\n"):
    stripped = line.lstrip()
    if stripped.startswith("/*") and not stripped.startswith(("/**", "/*!")):
        line = line.replace("/*", "/**", 1)
    elif stripped.startswith("//") and not stripped.startswith(("///", "//!")):
        line = line.replace("//", "///", 1)
    else:
        # code, then a comment: the member's own
        line = re.sub(r"^(\s*\S.*?)/\*(?![*!<])", r"\1/**<", line, count=1)
        line = re.sub(r"^(\s*\S.*?)//(?![/!<])", r"\1///<", line, count=1) if "/**<" not in line else line
    out.append(line)
sys.stdout.write("\n".join(out))
