#!/usr/bin/env python3
"""The Linux package, made with the program of the build for older systems,
started on an older system: a minimal Debian 11 (glibc 2.31) with the X11
client libraries and one font (scripts/debian11-root.sh, made once per
machine), entered with chroot. /proc, /dev and the X socket of the display
this runs on (a private Xvfb: run it under xvfb-run) are bound into it in a
mount namespace of the program's own, so the mounts go when the program's
last process ends, however it ends. Needs root.

    xvfb-run -a tests/compat/old_system.py --pack build/compat/tovix-pack \\
        --program build/compat/tovix-static --query build/release/tovix-query \\
        [--old-query build/compat/tovix-query --old-check build/compat/tovix-check \\
         --check build/release/tovix-check] [--single-pack build/compat/teacher-tools/tovix-pack]

Checks, each counted once in the closing `N passed, M failed` line: the root
is a glibc 2.31 system; the package, started there from an empty folder,
shows its window and loads its knowledge; questions typed into the window
(xdotool) are answered in order with the replies tovix-query --first gives on
this Debian 12 machine; closing the window ends it with status 0 and leaves
its temporary folder empty; a package cut short says so and exits with status
1, leaving nothing; no mount is left behind. With --old-query and
--old-check, the question tool and the knowledge check of the build for older
systems, run there as single files over a copy of examples/知识库, print byte
for byte what --query and --check print here (the question tool with --first
and with --seed 7, over every line of the folder's files). With
--single-pack, the package started is the one that single-file tovix-pack
writes there, from an empty folder, with no Tcl/Tk or CJK face installed:
it must be byte for byte the one --pack writes here from --program, and
leave nothing in its temporary folder.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "windows"))
from checks import Results  # noqa: E402
from window_program import (EXAMPLES, QUESTIONS, TIMEOUT, ask_each, close_and_wait,  # noqa: E402
                            expected_replies, find_window, stop, wait_for, window_size)

# Run as `unshare --mount --propagation private /bin/sh -c MOUNT sh ROOT CMD...`:
# the mounts are made in the new namespace only, and the command runs
# chrooted in ROOT.
MOUNT = ('r=$1; shift; mkdir -p "$r/tmp/.X11-unix" && mount -t proc proc "$r/proc" && '
         'mount --rbind /dev "$r/dev" && mount --bind /tmp/.X11-unix "$r/tmp/.X11-unix" && '
         'exec chroot "$r" "$@"')


class Run:
    """A folder of one run inside the root: the package, a home, a
    temporary folder and an empty working directory."""

    def __init__(self, root):
        (root / "srv").mkdir(exist_ok=True)
        self.host = Path(tempfile.mkdtemp(prefix="tovix-compat-", dir=root / "srv"))
        self.inside = Path("/srv") / self.host.name
        for name in ("home", "tmp", "空文件夹"):
            (self.host / name).mkdir()
        self.xauthority = None
        if os.environ.get("XAUTHORITY"):
            shutil.copy(os.environ["XAUTHORITY"], self.host / "xauthority")
            self.xauthority = self.inside / "xauthority"

    def command(self, root, program, *args, cwd="空文件夹"):
        """`program` of this run, with `args`, started in `cwd` (both
        relative to the run's folder) inside the root."""
        env = [f"HOME={self.inside / 'home'}", f"TMPDIR={self.inside / 'tmp'}",
               f"DISPLAY={os.environ['DISPLAY']}", "TOVIX_PROBE=1", "LANG=C.UTF-8",
               "PATH=/usr/bin:/bin"]
        if self.xauthority:
            env.append(f"XAUTHORITY={self.xauthority}")
        return (["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", MOUNT, "sh",
                 str(root), "/usr/bin/env", "-i"] + env +
                ["/bin/sh", "-c", 'cd "$1" && shift && exec "$@"', "sh", str(self.inside / cwd),
                 str(self.inside / program)] + list(args))

    def temporary_entries(self):
        return sorted(os.listdir(self.host / "tmp"))


def start(command, err_path):
    with open(err_path, "wb") as err_file:
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err_file)


def empty_after(run, seconds=10):
    """Whether the run's temporary folder is empty within `seconds` (the
    watcher process removes what a program could not)."""
    return wait_for(lambda: run.temporary_entries() == [], seconds)


def the_package(results, run, root, answers, err_path):
    start_time = time.monotonic()
    child = start(run.command(root, "tovix"), err_path)
    err = lambda: err_path.read_bytes()
    try:
        wait_for(lambda: b"tovix-probe: shown\n" in err() or child.poll() is not None)
        shown_s = time.monotonic() - start_time
        if not results.check(b"tovix-probe: shown\n" in err(), "the window shows on Debian 11",
                             err().decode("utf-8", "replace")[-2000:]):
            return
        results.check(len(run.temporary_entries()) == 1,
                      "one private folder in its temporary folder while it runs",
                      str(run.temporary_entries()))
        loaded = wait_for(lambda: b"tovix-probe: loaded\n" in err())
        loaded_s = time.monotonic() - start_time
        results.check(loaded, "the packed knowledge loads")
        window = wait_for(lambda: find_window("Tovix"))
        if not results.check(window, "a window titled Tovix is on the display"):
            return
        results.check(window_size(window) == "1000x720", "the window is 1000x720",
                      window_size(window))
        ask_each(results, window, answers, err, "answered as on Debian 12")
        closed_at = time.monotonic()
        status = close_and_wait(window, child)
        results.check(status == 0, "closing the window ends the program with status 0",
                      f"status {status}")
        results.check(empty_after(run), "nothing is left in its temporary folder",
                      str(run.temporary_entries()))
        print(f"figures: window after {shown_s:.2f} s, knowledge loaded after {loaded_s:.2f} s, "
              f"ended {time.monotonic() - closed_at:.2f} s after the close")
    finally:
        stop(child)


def the_cut_package(results, run, root, err_path):
    child = start(run.command(root, "cut"), err_path)
    try:
        try:
            status = child.wait(20)
        except subprocess.TimeoutExpired:
            # The error box waits for its OK: press it.
            subprocess.run(["xdotool", "key", "Return"], check=False)
            try:
                status = child.wait(30)
            except subprocess.TimeoutExpired:
                status = None
        text = err_path.read_bytes().decode("utf-8", "replace")
        results.check(status == 1, "a cut package exits with status 1", f"status {status}")
        results.check("不完整" in text or "incomplete" in text, "a cut package says so", text[-2000:])
        results.check(find_window("Tovix") is None, "no chat window for a cut package")
        results.check(empty_after(run), "a cut package leaves nothing in its temporary folder",
                      str(run.temporary_entries()))
    finally:
        stop(child)


def the_tools(results, run, root, options):
    """The question tool and the knowledge check, run in the root, against
    the same tools here, over the same copy of the example folder."""
    shutil.copytree(EXAMPLES / "知识库", run.host / "知识库")
    # And what the check reports: a file that is not UTF-8, a one-character question.
    (run.host / "知识库" / "坏.txt").write_bytes("问题\n\n答案".encode() + b"\xff\n\n")
    (run.host / "知识库" / "一.txt").write_text("一\n\n答\n\n", encoding="utf-8")
    lines = []
    for path in sorted((EXAMPLES / "知识库").rglob("*.txt")):
        lines += [line for line in path.read_text(encoding="utf-8").splitlines() if line.strip()]
    questions = "\n".join(QUESTIONS + lines) + "\n"
    for name, here, there in (("tovix-query", options.query, options.old_query),
                              ("tovix-check", options.check, options.old_check)):
        shutil.copy(there, run.host / name)
    for what, here, there, args in (
            ("tovix-query --first", options.query, "tovix-query", ["--first"]),
            ("tovix-query --seed 7", options.query, "tovix-query", ["--seed", "7"]),
            ("tovix-check --json", options.check, "tovix-check", ["--json"])):
        expected = subprocess.run([here, *args, "知识库"], cwd=run.host, input=questions,
                                  capture_output=True, text=True)
        got = subprocess.run(run.command(root, there, *args, "知识库", cwd="."), input=questions,
                             capture_output=True, text=True)
        results.check(expected.stdout and got.returncode == expected.returncode and
                      got.stdout == expected.stdout,
                      f"{what} on Debian 11 prints what it prints on Debian 12 "
                      f"({len(expected.stdout.splitlines())} lines)",
                      f"status {got.returncode} against {expected.returncode}: {got.stderr[-1000:]}")


def the_single_file_packer(results, run, root, options):
    """Replaces the package made here with the one the single-file
    tovix-pack makes in the root, once it is the same."""
    results.check(not (root / "usr" / "share" / "tcltk").exists() and
                  not (root / "usr" / "share" / "fonts" / "opentype").exists(),
                  "the root has no Tcl/Tk script library and no CJK face")
    shutil.copytree(EXAMPLES / "知识库", run.host / "知识库")
    shutil.copy(options.single_pack, run.host / "tovix-pack")
    built = (run.host / "tovix").read_bytes()
    (run.host / "tovix").unlink()
    packed = subprocess.run(run.command(root, "tovix-pack", "--level", "1",
                                        str(run.inside / "知识库"), str(run.inside / "tovix")),
                            capture_output=True, text=True)
    results.check(packed.returncode == 0 and (run.host / "tovix").exists(),
                  "the single-file tovix-pack packs on Debian 11 from an empty folder",
                  f"status {packed.returncode}: {packed.stderr[-2000:]}")
    results.check((run.host / "tovix").exists() and (run.host / "tovix").read_bytes() == built,
                  "its package is byte for byte the build's tovix-pack's")
    results.check(run.temporary_entries() == [], "it leaves nothing in its temporary folder",
                  str(run.temporary_entries()))
    shutil.rmtree(run.host / "知识库")
    if not (run.host / "tovix").exists():
        (run.host / "tovix").write_bytes(built)
        (run.host / "tovix").chmod(0o755)


def mounts_under(root):
    with open("/proc/self/mountinfo") as f:
        return [line.split()[4] for line in f if line.split()[4].startswith(str(root) + "/")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pack", required=True, help="tovix-pack of the build for older systems")
    parser.add_argument("--program", required=True, help="its tovix-static")
    parser.add_argument("--query", required=True, help="a tovix-query that runs here")
    parser.add_argument("--check", help="a tovix-check that runs here")
    parser.add_argument("--old-query", help="tovix-query of the build for older systems")
    parser.add_argument("--old-check", help="its tovix-check")
    parser.add_argument("--single-pack", help="its single-file tovix-pack (teacher-tools/)")
    options = parser.parse_args()
    for name in ("pack", "program", "query", "check", "old_query", "old_check", "single_pack"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))
    if os.geteuid() != 0 or "DISPLAY" not in os.environ:
        print("needs root (chroot, mounts) and a display (run under xvfb-run)")
        return 1

    answers = expected_replies(options.query)
    root = Path(subprocess.run(["bash", str(REPO / "scripts" / "debian11-root.sh")],
                               capture_output=False, stdout=subprocess.PIPE, text=True,
                               check=True).stdout.strip().splitlines()[-1])
    results = Results()
    version = subprocess.run(["chroot", str(root), "ldd", "--version"], capture_output=True,
                             text=True).stdout.splitlines()
    results.check(version and version[0].endswith(" 2.31"), "the root's glibc is 2.31",
                  version[0] if version else "no ldd")

    run = Run(root)
    try:
        subprocess.run([options.pack, "--level", "1", "--program", options.program,
                        str(EXAMPLES / "知识库"), str(run.host / "tovix")], check=True,
                       stderr=subprocess.DEVNULL)
        if options.single_pack:
            the_single_file_packer(results, run, root, options)
        whole = (run.host / "tovix").read_bytes()
        (run.host / "cut").write_bytes(whole[:len(whole) - 1000])
        (run.host / "cut").chmod(0o755)
        the_package(results, run, root, answers, run.host / "stderr")
        the_cut_package(results, run, root, run.host / "stderr-cut")
        if options.old_query and options.old_check and options.check:
            the_tools(results, run, root, options)
    finally:
        left = mounts_under(root)
        shutil.rmtree(run.host, ignore_errors=True)
    results.check(not left, "no mount is left in the root", " ".join(left))
    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
