#!/usr/bin/env python3
"""The Windows package under Wine against the Linux package, side by side.

Prints each package's size against the knowledge folder's bytes, then, for
tovix.exe under Wine and for the Linux tovix, launch to the window shown,
launch to the knowledge loaded and peak memory (the process's VmHWM when it
is loaded), medians of alternating runs, and the Windows / Linux ratios.
Both start from an empty working directory with a temporary folder of their
own and report through TOVIX_PROBE. Run on a display with a Wine server of
its own, for example:

  scripts/wine-gui-run.sh build/windows/wine-gui -- \\
    bench/windows_package_bench.py --linux tovix --windows tovix.exe \\
      --folder 知识库 [--runs N] [--pause SECONDS] [--wine WINE]

Before each timed start the bench waits --pause seconds (3 unless given),
as the readiness bench does: memory another program has just freed comes
back cheaply, which a user starting Tovix once never sees.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def peak_rss(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def run_once(command, cwd, env, err_path):
    """Launch to shown and to loaded (ms) and peak RSS (bytes) of one start."""
    with open(err_path, "wb") as err:
        start = time.monotonic()
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
    shown = loaded = None
    rss = 0
    try:
        while loaded is None:
            with open(err_path, "rb") as f:
                text = f.read()
            now = (time.monotonic() - start) * 1000
            if shown is None and b"tovix-probe: shown" in text:
                shown = now
            if b"tovix-probe: loaded" in text:
                loaded = now
                rss = peak_rss(proc.pid)
            if proc.poll() is not None:
                raise RuntimeError(f"{command[-1]} ended early:\n{text.decode(errors='replace')}")
            time.sleep(0.002)
    finally:
        proc.kill()
        proc.wait()
    return shown, loaded, rss


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True, help="the Linux package (tovix)")
    parser.add_argument("--windows", required=True, help="the Windows package (tovix.exe)")
    parser.add_argument("--folder", required=True, help="the knowledge folder both hold")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--pause", type=float, default=3)
    parser.add_argument("--wine", default="wine")
    args = parser.parse_args()

    folder_bytes = sum(os.path.getsize(os.path.join(root, name))
                       for root, _, names in os.walk(args.folder) for name in names
                       if os.path.isfile(os.path.join(root, name)))
    for what, path in (("Linux", args.linux), ("Windows", args.windows)):
        size = os.path.getsize(path)
        print(f"{what} package: {size / 1e6:.1f} MB = {size / folder_bytes:.3f} x the folder's "
              f"{folder_bytes / 1e6:.1f} MB")

    work = tempfile.mkdtemp(prefix="tovix-winbench-")
    try:
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        err = os.path.join(work, "stderr")

        def start(which):
            temp = os.path.join(work, "temp-" + which)
            shutil.rmtree(temp, ignore_errors=True)  # a killed run's folder
            os.makedirs(temp)
            env = dict(os.environ, TOVIX_PROBE="1")
            if which == "windows":
                env.update(TMP=windows_path(temp), TEMP=windows_path(temp))
                command = [args.wine, windows_path(args.windows)]
            else:
                env["TMPDIR"] = temp
                command = [os.path.abspath(args.linux)]
            return run_once(command, empty, env, err)

        # Unmeasured warm-ups: the packages into the page cache, Wine's DLLs too.
        start("linux")
        start("windows")
        results = {"linux": [], "windows": []}
        for _ in range(args.runs):
            for which in ("linux", "windows"):
                time.sleep(args.pause)
                results[which].append(start(which))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    medians = {}
    for which, runs in results.items():
        shown = [r[0] for r in runs]
        loaded = [r[1] for r in runs]
        rss = [r[2] for r in runs]
        medians[which] = (median(shown), median(loaded), median(rss))
        print(f"{which:8} launch to window: median {median(shown):6.0f} ms "
              f"({min(shown):.0f}-{max(shown):.0f})   to loaded: median {median(loaded):6.0f} ms "
              f"({min(loaded):.0f}-{max(loaded):.0f})   peak RSS: median {median(rss) / 1e6:6.0f} MB")
    w, l = medians["windows"], medians["linux"]
    print(f"windows / linux: window {w[0] / l[0]:.2f} x, loaded {w[1] / l[1]:.2f} x, "
          f"peak memory {w[2] / l[2]:.2f} x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
