#!/usr/bin/env python3
"""What the programs of the build for older Linux systems need of the system
they start on, read from their dynamic sections with objdump:

  * no glibc symbol version above --max-glibc (objdump -T);
  * no GLIBCXX_ or CXXABI_ version: libstdc++ is linked in, as is libgcc
    (no GCC_ version above 3.0 either, which would mean libgcc_s);
  * no shared library (objdump -p, NEEDED) outside the list given.

    program_needs.py --objdump objdump --max-glibc 2.28 --allow libX11.so.6 ... -- PROGRAM...

Prints each program's highest glibc version and its libraries; exits 1 when
one program needs more.
"""
import argparse
import re
import subprocess
import sys


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def needs(objdump, program):
    """(glibc versions, other version names, NEEDED libraries) of `program`."""
    symbols = subprocess.run([objdump, "-T", program], capture_output=True, text=True,
                             check=True).stdout
    headers = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                             check=True).stdout
    glibc, others = {}, {}
    for line in symbols.splitlines():
        # "0000... DF *UND* 0000... (GLIBC_2.2.5) exp" or "... GLIBC_2.14 memcpy"
        m = re.search(r"\(?\b([A-Z]+_[0-9][0-9.]*)\)?\s+(\S+)$", line)
        if not m:
            continue
        version, symbol = m.groups()
        name, number = version.split("_", 1)
        if name == "GLIBC":
            glibc.setdefault(number, []).append(symbol)
        else:
            others.setdefault(version, []).append(symbol)
    needed = re.findall(r"^\s*NEEDED\s+(\S+)$", headers, re.MULTILINE)
    return glibc, others, needed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--max-glibc", required=True)
    parser.add_argument("--allow", nargs="+", required=True, help="shared libraries allowed")
    parser.add_argument("programs", nargs="+")
    options = parser.parse_args()
    limit = version_key(options.max_glibc)

    failed = 0
    for program in options.programs:
        glibc, others, needed = needs(options.objdump, program)
        problems = []
        if not glibc:
            problems.append("no glibc symbol versions read (not a dynamic program?)")
        for number in sorted(glibc, key=version_key):
            if version_key(number) > limit:
                problems.append(f"GLIBC_{number}: {', '.join(sorted(set(glibc[number]))[:8])}")
        for version, symbols in sorted(others.items()):
            name, number = version.split("_", 1)
            if name in ("GLIBCXX", "CXXABI") or (name == "GCC" and version_key(number) > (3, 0)):
                problems.append(f"{version}: {', '.join(sorted(set(symbols))[:8])}")
        for library in needed:
            if library not in options.allow:
                problems.append(f"needs {library}")
        highest = max(glibc, key=version_key) if glibc else "none"
        print(f"{program}: glibc {highest} at most; needs {' '.join(needed)}")
        for p in problems:
            print(f"FAIL {program}: {p}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
