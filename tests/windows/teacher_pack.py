#!/usr/bin/env python3
"""The single-file tovix-pack.exe (teacher-tools/ of the Windows build) under
Wine, as a teacher on Windows runs it: copied alone into a folder whose name
has Chinese characters and a space, it packs a copy of examples/知识库 given
by a relative path. A package holds the knowledge files in the order the
file system lists them (the order the program loads a folder in), which Wine
and Linux list differently: the copy has one file in each folder, nested, so
that both list it alike.

Checks: with --system both it writes 问答.exe (Windows) and 问答 (Linux),
byte for byte the packages the Linux tovix-pack writes from tovix.exe and
from the older-Linux tovix-static with the same libraries and face; without
--system it writes the Windows package under the name given; the Linux
package it wrote starts here on the display this runs on, loads its
knowledge, answers the questions typed into its window as tovix-query
--first does, and ends with status 0 when closed, leaving nothing in its
temporary folder.

Run inside scripts/wine-gui-run.sh (a private display and Wine server):

  teacher_pack.py --packer TOVIX_PACK_EXE --pack LINUX_TOVIX_PACK --windows-program TOVIX_EXE
                  --linux-program TOVIX_STATIC --query LINUX_TOVIX_QUERY [--wine WINE]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Results  # noqa: E402  (beside this script)
from window_program import (EXAMPLES, QUESTIONS, ask_each, close_and_wait,  # noqa: E402
                            expected_replies, find_window, stop, wait_for)


def linux_package_answers(results, package, work, answers):
    """Starts the Linux package from an empty folder and asks it QUESTIONS."""
    tmp, cwd, err_path = work / "tmp", work / "空文件夹", work / "stderr"
    tmp.mkdir()
    cwd.mkdir()
    env = dict(os.environ, TOVIX_PROBE="1", TMPDIR=str(tmp), XDG_CACHE_HOME=str(work / "cache"))
    with open(err_path, "wb") as err_file:
        child = subprocess.Popen([str(package)], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err_file)
    err = lambda: err_path.read_bytes()
    try:
        loaded = wait_for(lambda: b"tovix-probe: loaded\n" in err() or child.poll() is not None)
        if not results.check(b"tovix-probe: loaded\n" in err(),
                             "the Linux package it wrote starts here and loads its knowledge",
                             err().decode("utf-8", "replace")[-2000:]):
            return
        window = wait_for(lambda: find_window("Tovix"))
        if not results.check(window, "a window titled Tovix is on the display"):
            return
        ask_each(results, window, answers, err, "answered")
        status = close_and_wait(window, child)
        results.check(status == 0, "closing its window ends it with status 0", f"status {status}")
        results.check(wait_for(lambda: not os.listdir(tmp), 10),
                      "nothing is left in its temporary folder", str(os.listdir(tmp)))
    finally:
        stop(child)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--packer", required=True, help="teacher-tools/tovix-pack.exe")
    parser.add_argument("--pack", required=True, help="the Linux tovix-pack")
    parser.add_argument("--windows-program", required=True, help="tovix.exe")
    parser.add_argument("--linux-program", required=True, help="the older-Linux tovix-static")
    parser.add_argument("--query", required=True, help="the Linux tovix-query")
    parser.add_argument("--wine", default="wine")
    options = parser.parse_args()

    answers = expected_replies(options.query)
    results = Results()
    work = Path(tempfile.mkdtemp(prefix="tovix-teacher-"))
    try:
        folder = work / "老师 下载"
        folder.mkdir()
        shutil.copy(options.packer, folder / "tovix-pack.exe")
        at = folder / "知识库"
        for i, source in enumerate(sorted((EXAMPLES / "知识库").rglob("*.txt"))):
            at.mkdir(parents=True)
            shutil.copy(source, at / source.name)
            at = at / str(i)
        for name, program in (("expected.exe", options.windows_program),
                              ("expected", options.linux_program)):
            subprocess.run([options.pack, "--level", "1", "--program", program, "知识库", name],
                           cwd=folder, check=True, stderr=subprocess.DEVNULL)
        expected = {name: (folder / name).read_bytes() for name in ("expected.exe", "expected")}

        start = time.monotonic()
        both = subprocess.run([options.wine, "tovix-pack.exe", "--level", "1", "--system", "both",
                               "知识库", "问答"], cwd=folder, capture_output=True)
        print(f"figures: --system both took {time.monotonic() - start:.1f} s under Wine")
        results.check(both.returncode == 0, "tovix-pack.exe --system both packs under Wine",
                      f"status {both.returncode}: {both.stderr.decode('utf-8', 'replace')[-2000:]}")
        for name, built in (("问答.exe", "expected.exe"), ("问答", "expected")):
            path = folder / name
            results.check(path.exists() and path.read_bytes() == expected[built],
                          f"{name} is byte for byte the Linux tovix-pack's package")
        plain = subprocess.run([options.wine, "tovix-pack.exe", "--level", "1", "知识库",
                                "默认.exe"], cwd=folder, capture_output=True)
        results.check(plain.returncode == 0 and (folder / "默认.exe").exists() and
                      (folder / "默认.exe").read_bytes() == expected["expected.exe"],
                      "without --system it writes the Windows package",
                      plain.stderr.decode("utf-8", "replace")[-2000:])
        if (folder / "问答").exists():
            (folder / "问答").chmod(0o755)
            linux_package_answers(results, folder / "问答", work, answers)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
