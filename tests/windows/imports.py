#!/usr/bin/env python3
"""The Windows programs import nothing but Windows' own DLLs: no MinGW runtime
(libstdc++-6, libgcc_s_seh-1, libwinpthread-1), no Tcl/Tk, zlib or other DLL
that would have to ship beside them.

    tests/windows/imports.py OBJDUMP PROGRAM.exe...
"""
import re
import subprocess
import sys

# Windows' own: the system DLLs and the API sets (api-ms-win-*), in any case.
SYSTEM = {"kernel32", "user32", "gdi32", "advapi32", "shell32", "msvcrt", "ole32", "oleaut32",
          "comctl32", "comdlg32", "imm32", "netapi32", "userenv", "ws2_32", "uuid", "winmm",
          "shlwapi", "version", "dwmapi", "uxtheme", "ntdll", "bcrypt"}


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    passed = failed = 0
    for program in programs:
        out = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                             check=True).stdout
        names = sorted(set(re.findall(r"DLL Name: (\S+)", out)))
        foreign = [n for n in names
                   if not n.lower().startswith("api-ms-win-") and n.lower()[:-4] not in SYSTEM]
        if not names or foreign:
            failed += 1
            print(f"FAIL {program}: imports {', '.join(foreign) or 'nothing readable'}")
        else:
            passed += 1
            print(f"{program}: {', '.join(names)}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
