#!/usr/bin/env python3
"""Every symbol an installed library exports is declared by its installed headers.

    check_exports.py PREFIX

Reads the dynamic symbol table (nm -D --defined-only) of each library, demangles
the names and judges each against the headers of its package: a plain name must
be declared there as a function or variable; a C++ name must belong to a class
or namespace the headers declare, and its member to a name they declare (the
type information, tables and thunks of those classes included). Also checks
the other way for the flat functions: each one a header declares is exported.
"""
import os
import re
import subprocess
import sys

LIBRARIES = {
    "libqmxImgrSdk.so": ["qmxImgrSdk"],
    "libPortCore.so": ["qmxImgrSdk"],
    "libTruelineBitmapDll.so": ["TruelineBitmap"],
}
# Flat functions a header declares and a library must export.
FLAT_FROM = {
    "libqmxImgrSdk.so": ["qmxImgrSdk/qmxImgrSdk.h"],
    "libTruelineBitmapDll.so": ["TruelineBitmap/TruelineBitmapDll.h"],
}
# Definitions the toolchain adds to every shared object.
TOOLCHAIN = {"_init", "_fini", "_edata", "_end", "__bss_start"}


def strip_comments(text):
    """The declarations only: comments and preprocessor lines removed."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return re.sub(r"(?m)^[ \t]*#.*$", " ", text)


def header_text(prefix, folders):
    parts = []
    for folder in folders:
        for root, _, files in os.walk(os.path.join(prefix, "include", folder)):
            for name in sorted(files):
                with open(os.path.join(root, name), encoding="utf-8") as f:
                    parts.append(strip_comments(f.read()))
    return "\n".join(parts)


def scopes_declared(text):
    names = set(re.findall(r"\b(?:class|struct|namespace)\s+(?:\w+\s+)*?(\w+)\s*(?:final\s*)?[:{;]", text))
    names.update(re.findall(r"template\s*<[^>]*>\s*class\s+(?:\w+\s+)*?(\w+)", text))
    return names


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    return [line.split()[-1] for line in out.splitlines() if line.strip()]


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True, text=True).stdout
    return out.splitlines()


def drop_templates(name):
    depth, result = 0, []
    for ch in name:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif depth == 0:
            result.append(ch)
    return "".join(result)


def qualified_name(demangled):
    """'typeinfo for X' -> ['X'], 'ns::C<..>::m(args) const' -> ['ns', 'C', 'm']."""
    for lead in ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for "):
        if demangled.startswith(lead):
            return drop_templates(demangled[len(lead):]).split("::"), True
    demangled = re.sub(r"^(?:non-virtual|virtual) thunk to ", "", demangled)
    name = drop_templates(demangled)
    name = name.split("(", 1)[0].strip()
    return name.split("::"), False


def judge(symbol, demangled, text, scopes):
    if symbol in TOOLCHAIN:
        return None
    if symbol == demangled:  # a C name
        if re.search(r"\b%s\s*\(" % re.escape(symbol), text) or re.search(
            r"\bextern\b[^;]*\b%s\s*;" % re.escape(symbol), text
        ):
            return None
        return "a C name no header declares"
    parts, is_table = qualified_name(demangled)
    owners, member = (parts, None) if is_table else (parts[:-1], parts[-1])
    for scope in owners:
        if scope not in scopes:
            return "%s is not a class or namespace of the headers" % scope
    if member is None:
        return None
    if member.startswith("~"):
        member = member[1:]
    if member.startswith("operator"):
        op = member[len("operator"):].strip()
        if re.search(r"\boperator\s*%s" % re.escape(op), text):
            return None
        return "operator %s is not declared" % op
    if not owners and not re.search(r"\b%s\s*\(" % re.escape(member), text):
        return "a function no header declares"
    if not re.search(r"\b%s\b" % re.escape(member), text):
        return "member %s is not declared" % member
    return None


def main():
    prefix = sys.argv[1]
    problems = []
    for library, folders in LIBRARIES.items():
        path = os.path.join(prefix, os.environ.get("QMX_LIBDIR", "lib"), library)
        text = header_text(prefix, folders)
        scopes = scopes_declared(text)
        symbols = exported(path)
        for symbol, demangled in zip(symbols, demangle(symbols)):
            why = judge(symbol, demangled, text, scopes)
            if why:
                problems.append("%s exports %s (%s): %s" % (library, symbol, demangled, why))
        for header in FLAT_FROM.get(library, []):
            with open(os.path.join(prefix, "include", header), encoding="utf-8") as f:
                flat = strip_comments(f.read())
            declared = re.findall(r"\b(?:QMX_API|TRUELINE_BITMAP_API)\b[^;{]*?\b(\w+)\s*(?:\(|;)", flat)
            for name in declared:
                if name not in symbols and not any(s.startswith("_Z%d%s" % (len(name), name)) for s in symbols):
                    problems.append("%s declares %s, which %s does not export" % (header, name, library))
        print("%s: %d symbols, each declared by the headers" % (library, len(symbols)))
    for problem in problems:
        print("FAIL:", problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
