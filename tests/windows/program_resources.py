#!/usr/bin/env python3
"""tovix.exe is a Windows program with what Windows and Tk look for in it:
the GUI subsystem (no console window), a manifest that declares it
per-monitor DPI aware, its icon, its version information and Tk's own
resources.

    tests/windows/program_resources.py --objdump OBJDUMP --program tovix.exe \\
        --svg src/app/resources/tovix.svg --version 1.0.0 [--pack tovix-pack]

The resources are read with wrestool (icoutils), the icon drawn again from
the SVG with rsvg-convert. With --pack (the Linux tovix-pack), the SVG must be
the very icon of the desktop entry that tovix-pack --desktop-entry writes.
Each check is counted once in the closing `N passed, M failed` line.
"""
import argparse
import struct
import subprocess
import os
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Results  # noqa: E402  (beside this script)

REPO = Path(__file__).resolve().parents[2]
ICON_SIZES = {16, 20, 24, 32, 40, 48, 64, 256}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def resource(program, kind, name):
    """The raw bytes of resource `name` of type `kind` (a number), or b""."""
    return subprocess.run(["wrestool", "-x", "--raw", f"--type={kind}", f"--name={name}",
                           program], capture_output=True).stdout


def names(program, kind):
    out = subprocess.run(["wrestool", "-l", f"--type={kind}", program], capture_output=True,
                         text=True).stdout
    return {line.split("--name=")[1].split()[0].strip("'") for line in out.splitlines()
            if "--name=" in line}


def check_manifest(results, program, version):
    text = resource(program, 24, 1)
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        results.check(False, "the manifest is well-formed XML (Windows refuses to start "
                      "a program whose manifest is not)", str(e))
        return
    results.check(root.tag == ASM_V1 + "assembly", "the manifest is an assembly manifest")
    settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
    awareness = settings.find(SETTINGS_2016 + "dpiAwareness") if settings is not None else None
    aware = settings.find(SETTINGS_2005 + "dpiAware") if settings is not None else None
    results.check(awareness is not None and
                  [a.strip() for a in awareness.text.split(",")] == ["PerMonitorV2", "PerMonitor"],
                  "it declares per-monitor DPI awareness, V2 first",
                  awareness.text if awareness is not None else "no dpiAwareness")
    results.check(aware is not None and aware.text.strip() == "true/pm",
                  "and per monitor for Windows before 10", aware.text if aware is not None else "")
    level = root.find(f".//{ASM_V3}requestedExecutionLevel")
    results.check(level is not None and level.get("level") == "asInvoker",
                  "it runs with the user's rights, asking for no elevation")
    controls = [a for a in root.iter(ASM_V1 + "assemblyIdentity")
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    results.check(controls and controls[0].get("version") == "6.0.0.0",
                  "it asks for the common controls of version 6")
    identity = root.find(ASM_V1 + "assemblyIdentity")
    results.check(identity is not None and identity.get("version") == version + ".0",
                  f"its version is {version}.0", identity.get("version") if identity else "")


def check_icon(results, program, svg):
    groups = names(program, 14)
    # Tk gives its windows the icon named "tk"; Explorer shows the first.
    results.check(groups == {"TK"}, "its one icon is the one named tk, which Tk gives its windows",
                  ", ".join(sorted(groups)))
    group = resource(program, 14, "TK")
    if len(group) < 6:
        results.check(False, "the icon group can be read")
        return
    _, kind, count = struct.unpack_from("<HHH", group)
    entries = {}
    for i in range(count):
        width, _, _, _, _, _, _, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        entries[width or 256] = ident
    results.check(kind == 1 and set(entries) == ICON_SIZES,
                  f"it holds the sizes {sorted(ICON_SIZES)}", str(sorted(entries)))
    if 256 in entries:
        drawn = subprocess.run(["rsvg-convert", "-w", "256", "-h", "256", svg],
                               capture_output=True, check=True).stdout
        results.check(resource(program, 3, entries[256]) == drawn,
                      "its 256-pixel image is the SVG drawn, as PNG")


def version_strings(blob):
    """The StringFileInfo pairs of a VS_VERSIONINFO resource."""
    pairs = {}

    def walk(at, end, depth):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", blob, at)
            if length == 0:
                break
            key_end = at + 6
            while blob[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = blob[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if depth == 3 and kind == 1:
                pairs[key] = blob[value_at:value_at + 2 * value_length].decode(
                    "utf-16-le").rstrip("\0")
            children = value_at + (value_length * (2 if kind == 1 else 1))
            walk((children + 3) & ~3, at + length, depth + 1)
            at = (at + length + 3) & ~3

    walk(0, len(blob), 0)
    return pairs


def check_version(results, program, version):
    blob = resource(program, 16, 1)
    fixed = blob.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0:
        results.check(False, "the version information can be read")
        return
    ms, ls = struct.unpack_from("<II", blob, fixed + 8)
    numbers = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    results.check(numbers == version + ".0", f"its file version is {version}.0", numbers)
    strings = version_strings(blob)
    for key, value in [("ProductName", "Tovix"), ("FileDescription", "Tovix 问答"),
                       ("ProductVersion", version), ("OriginalFilename", "tovix.exe")]:
        results.check(strings.get(key) == value, f"its {key} is {value}", repr(strings.get(key)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--svg", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--pack", help="the Linux tovix-pack, whose desktop entry's icon to match")
    options = parser.parse_args()
    results = Results()

    headers = subprocess.run([options.objdump, "-p", options.program], capture_output=True,
                             text=True, check=True).stdout
    results.check("(Windows GUI)" in headers, "it runs in the GUI subsystem, without a console")
    check_manifest(results, options.program, options.version)
    check_icon(results, options.program, options.svg)
    check_version(results, options.program, options.version)
    # Tk looks its cursors and bitmaps up in the program: the link's hand among them.
    results.check({"HAND2", "ARROW", "XTERM"} <= names(options.program, 12) and
                  "BUTTONS" in names(options.program, 2), "Tk's cursors and bitmaps are in it")

    if options.pack:
        with tempfile.TemporaryDirectory(prefix="tovix-icon-") as work:
            subprocess.run([options.pack, "--level", "1", "--desktop-entry", work,
                            str(REPO / "examples" / "知识库"), str(Path(work) / "tovix")],
                           check=True, capture_output=True)
            results.check((Path(work) / "tovix.svg").read_bytes() == Path(options.svg).read_bytes(),
                          "the SVG is the desktop entry's icon")
    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
