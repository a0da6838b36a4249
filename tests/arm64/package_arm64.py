#!/usr/bin/env python3
"""The ARM64 package: tovix-pack (the x86-64 one) packs the aarch64
tovix-static of the ARM build with examples/知识库, and the package runs here
under qemu-aarch64-static with the build's Debian 11 arm64 sysroot as its root
(glibc 2.31, its X11 client libraries), on the display this runs on (a
private Xvfb: run it under xvfb-run).

    xvfb-run -a tests/arm64/package_arm64.py --pack build/release/tovix-pack \\
        --program build/arm64/tovix-static --query build/release/tovix-query \\
        --emulator "qemu-aarch64-static -L SYSROOT" [--window build/arm64/tovix]

The checks are those of the older-systems test (tests/compat/old_system.py),
each counted once in the closing `N passed, M failed` line: the package,
started from an empty folder with a temporary folder of its own, shows its
window and loads its knowledge; questions typed into the window (xdotool) are
answered with the replies the x86-64 tovix-query --first gives; closing the
window ends it with status 0 and leaves its temporary folder empty; a package
cut short says so, exits with status 1 and leaves nothing. (Their lines say
"Debian 11" for the sysroot's libraries and "Debian 12" for the x86-64
tovix-query's replies.) With --window, the plain aarch64 tovix too, started in
a folder that holds a copy of examples/知识库: it shows its window, answers
the typed questions the same way, and ends with status 0 when closed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "compat"))
import old_system  # noqa: E402
from old_system import (EXAMPLES, Results, ask_each, close_and_wait, expected_replies,  # noqa: E402
                        find_window, stop, the_cut_package, the_package, wait_for)


class QemuRun:
    """A folder of one run: the packages, a home, a temporary folder and an
    empty working directory; its programs start under the emulator."""

    def __init__(self, emulator):
        self.emulator = emulator
        self.host = Path(tempfile.mkdtemp(prefix="tovix-arm64-"))
        for name in ("home", "tmp", "空文件夹"):
            (self.host / name).mkdir()

    def command(self, _root, program, *args, cwd="空文件夹"):
        env = [f"HOME={self.host / 'home'}", f"TMPDIR={self.host / 'tmp'}",
               f"DISPLAY={os.environ['DISPLAY']}", "TOVIX_PROBE=1", "LANG=C.UTF-8",
               "PATH=/usr/bin:/bin"]
        if os.environ.get("XAUTHORITY"):
            env.append(f"XAUTHORITY={os.environ['XAUTHORITY']}")
        return (["/usr/bin/env", "-i"] + env +
                ["/bin/sh", "-c", 'cd "$1" && shift && exec "$@"', "sh", str(self.host / cwd)] +
                self.emulator + [str(self.host / program)] + list(args))

    def temporary_entries(self):
        return sorted(os.listdir(self.host / "tmp"))


def the_window_program(results, run, answers, program, err_path):
    """The plain program in a folder holding 知识库: typed questions answered."""
    shutil.copytree(EXAMPLES / "知识库", run.host / "示例" / "知识库")
    with open(err_path, "wb") as err_file:
        child = subprocess.Popen(run.command(None, os.path.abspath(program), cwd="示例"),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=err_file)
    err = lambda: err_path.read_bytes()
    try:
        loaded = wait_for(lambda: b"tovix-probe: loaded\n" in err() or child.poll() is not None)
        window = wait_for(lambda: find_window("Tovix"))
        if not results.check(loaded and window, "the plain program shows its window and loads",
                             err().decode("utf-8", "replace")[-2000:]):
            return
        ask_each(results, window, answers, err, "answered as tovix-query answers",
                 prefix="plain program, ")
        status = close_and_wait(window, child)
        results.check(status == 0, "closing its window ends the plain program with status 0",
                      f"status {status}")
    finally:
        stop(child)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pack", required=True, help="an x86-64 tovix-pack")
    parser.add_argument("--program", required=True, help="the ARM build's tovix-static")
    parser.add_argument("--query", required=True, help="an x86-64 tovix-query")
    parser.add_argument("--emulator", required=True,
                        help="the command (split at spaces) that runs an aarch64 program")
    parser.add_argument("--window", help="the ARM build's plain tovix")
    options = parser.parse_args()
    if "DISPLAY" not in os.environ:
        print("needs a display (run under xvfb-run)")
        return 1
    answers = expected_replies(os.path.abspath(options.query))
    results = Results()
    run = QemuRun(options.emulator.split())
    try:
        subprocess.run([options.pack, "--level", "1", "--program", options.program,
                        str(EXAMPLES / "知识库"), str(run.host / "tovix")], check=True,
                       stderr=subprocess.DEVNULL)
        whole = (run.host / "tovix").read_bytes()
        (run.host / "cut").write_bytes(whole[:len(whole) - 1000])
        (run.host / "cut").chmod(0o755)
        the_package(results, run, None, answers, run.host / "stderr")
        the_cut_package(results, run, None, run.host / "stderr-cut")
        if options.window:
            the_window_program(results, run, answers, options.window, run.host / "stderr-plain")
    finally:
        shutil.rmtree(run.host, ignore_errors=True)
    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
