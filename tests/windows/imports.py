#!/usr/bin/env python3
"""The Windows programs start on Windows 7 SP1 64-bit and later: they import
only DLLs of Windows 7's own (no MinGW runtime such as libstdc++-6,
libgcc_s_seh-1 or libwinpthread-1, no Tcl/Tk or zlib DLL to ship beside
them; no API set api-ms-win-*, no ucrtbase, shcore or synchronization, which
came later), and none of the functions Windows 8 and later added that a
compiler, a library or a header could bring in unseen. Such a function is
looked up at run time instead (GetProcAddress), with a fallback.

    tests/windows/imports.py OBJDUMP PROGRAM.exe...

Prints each program's DLLs with the number of functions taken from each.
"""
import re
import subprocess
import sys

# System DLLs that every Windows 7 SP1 64-bit has (in any case; with .dll).
WINDOWS_7_DLLS = {
    "kernel32", "ntdll", "user32", "gdi32", "advapi32", "shell32", "shlwapi", "msvcrt", "ole32",
    "oleaut32", "comctl32", "comdlg32", "imm32", "netapi32", "userenv", "ws2_32", "winmm",
    "version", "dwmapi", "uxtheme", "bcrypt",
}

# Functions of Windows 8 and later that the loader would fail on under
# Windows 7, from whichever DLL they are asked.
NEWER_FUNCTIONS = {
    "WaitOnAddress", "WakeByAddressSingle", "WakeByAddressAll", "GetSystemTimePreciseAsFileTime",
    "CreateFile2", "CopyFile2", "PrefetchVirtualMemory", "DiscardVirtualMemory",
    "OfferVirtualMemory", "SetThreadDescription", "GetThreadDescription", "VirtualAlloc2",
    "MapViewOfFile3", "GetCurrentThreadStackLimits", "GetOverlappedResultEx",
    "SetProcessDpiAwarenessContext", "GetDpiForWindow", "GetDpiForSystem",
    "GetSystemMetricsForDpi", "AdjustWindowRectExForDpi", "EnableNonClientDpiScaling",
    "SetThreadDpiAwarenessContext", "GetDpiForMonitor", "SetProcessDpiAwareness",
}


def import_table(objdump, program):
    """{DLL name: [function names (or "#ordinal")]} from objdump -p."""
    out = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                         check=True).stdout
    table, current = {}, None
    for line in out.splitlines():
        dll = re.match(r"\s*DLL Name: (\S+)", line)
        if dll:
            current = table.setdefault(dll.group(1), [])
        elif line and not line.startswith("\t"):
            current = None  # the next DLL's header, or the next section
        elif current is not None:
            # "\tVMA  HINT  NAME"; an import by ordinal has the ordinal and "<none>".
            entry = re.match(r"\t[0-9a-f]+\s+(\d+)\s+(\S+)", line)
            if entry:
                current.append(entry.group(2) if entry.group(2) != "<none>" else
                               "#" + entry.group(1))
    return table


def problems(table):
    found = []
    for dll, functions in sorted(table.items()):
        name = dll.lower()
        if not name.endswith(".dll") or name[:-4] not in WINDOWS_7_DLLS:
            found.append(f"{dll} is not a DLL of Windows 7")
        newer = sorted(set(functions) & NEWER_FUNCTIONS)
        if newer:
            found.append(f"{', '.join(newer)} from {dll} came after Windows 7")
    return found


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    passed = failed = 0
    for program in programs:
        table = import_table(objdump, program)
        found = problems(table) if table else ["no import table readable"]
        listing = ", ".join(f"{dll} ({len(fns)})" for dll, fns in sorted(table.items()))
        total = sum(len(fns) for fns in table.values())
        if found:
            failed += 1
            print(f"FAIL {program}: " + "; ".join(found))
        else:
            passed += 1
        print(f"{program}: {total} functions of {len(table)} DLLs: {listing}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
