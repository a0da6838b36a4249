#!/usr/bin/env python3
"""tovix.exe started the way a user starts it, under Wine, on the display and
Wine server that scripts/wine-gui-run.sh provides, and driven from outside:
its window found by its title, questions typed into it, its replies read from
the report TOVIX_PROBE turns on (src/app/probe.h), and the window closed as a
window manager closes it.

    scripts/wine-gui-run.sh DIR [--song-face installed|none] -- \\
        tests/windows/window_program.py --program build/windows/tovix.exe \\
        --send-keys build/windows/tests/send_keys.exe --linux-query build/release/tovix-query \\
        --tcl-library DIR --tk-library DIR --font FAMILY [--pack build/release/tovix-pack]

Without --pack the program runs in examples/, taking its knowledge folder
from there and Tcl's and Tk's script libraries from --tcl-library and
--tk-library (given to it as TCL_LIBRARY and TK_LIBRARY). With --pack it is
first packed with examples/知识库 and those libraries by the Linux tovix-pack,
and the package runs from an empty folder with nothing else to go on.

Checks, each counted once in the closing `N passed, M failed` line: the
window shows, titled Tovix, 1000 by 720; its fonts resolve to --font (the
family Tk reports for the transcript's font); questions typed one after
another (Chinese through Windows' Unicode key input, as an input method gives
it) are each answered in the transcript, in order, with the replies
tovix-query --first gives (questions whose reply is not drawn at random);
closing the window ends the program with status 0. Figures: the time to the
window, to the loaded knowledge and from the close to the end.
"""
import argparse
import ctypes
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Results, windows_path  # noqa: E402  (beside this script)

REPO = Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"
QUESTIONS = ["苹果？apple？12*(3+4)", "长城有多长", "饺子怎么煮"]
TIMEOUT = 60
# The main window's title: kWindowTitle in src/app/window_paths.h.
WINDOW_TITLE = "Tovix"


def expected_replies(linux_query):
    """Each question's replies, as tovix-query --first gives them; every reply
    must have a single candidate, so that the window cannot draw another."""
    out = subprocess.run([linux_query, "--first", str(EXAMPLES / "知识库")],
                         input="\n".join(QUESTIONS) + "\n", capture_output=True, text=True,
                         check=True).stdout
    answers = []
    for line in out.splitlines():
        replies = json.loads(line)["replies"]
        for r in replies:
            if len(r.get("candidates", [r["reply"]])) != 1:
                raise SystemExit(f"the question segment {r['segment']!r} has several answers: "
                                 "pick questions with one")
        answers.append([r["reply"] for r in replies])
    return answers


def transcript_of(err):
    """The last transcript the probe reported in `err` (bytes), as text."""
    last = None
    at = 0
    while True:
        m = re.compile(rb"tovix-probe: transcript (\d+)\n").search(err, at)
        if not m:
            break
        size = int(m.group(1))
        start = m.end()
        if len(err) < start + size:
            break  # still being written
        last = err[start:start + size]
        at = start + size
    return None if last is None else last.decode("utf-8", "replace")


def find_window(title):
    out = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True,
                         text=True).stdout.split()
    return int(out[0]) if out else None


def window_size(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", str(window)], capture_output=True,
                         text=True).stdout
    m = re.search(r"Geometry: (\d+x\d+)", out)
    return m.group(1) if m else None


def request_close(window):
    """What a window manager sends when the close button is clicked:
    WM_PROTOCOLS / WM_DELETE_WINDOW."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x.XOpenDisplay(None)
    if not display:
        return False
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)
    return True


def wait_for(condition, limit=TIMEOUT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


def stop(child):
    """Kills the process `child` if it is still running, and reaps it."""
    if child.poll() is None:
        child.kill()
        child.wait()


def close_and_wait(window, child):
    """Asks the X window `window` to close, again every 3 s, five times at most (a request
    that comes while the window maps can go unheard); the exit status of the process `child`,
    or None when it did not end."""
    for _ in range(5):
        request_close(window)
        try:
            return child.wait(3)
        except subprocess.TimeoutExpired:
            pass
    return None


def ask_each(results, window, answers, err, answered, prefix=""):
    """Types each of QUESTIONS into the X window `window` (xdotool, the window given the
    keyboard's focus first, as Wine's windows need) and checks that the transcript `err()`
    reports then holds every question so far, each with its `answers`, in order; `prefix`
    begins and `answered` ends each check's name."""
    expected = ""
    for question, replies in zip(QUESTIONS, answers):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=False)
        typed = subprocess.run(["xdotool", "type", "--delay", "60", "--window", str(window),
                                question])
        subprocess.run(["xdotool", "key", "--window", str(window), "Return"], check=False)
        expected += f"You: {question}\n\n" + "".join(f"Bot: {r}\n\n" for r in replies)
        got = wait_for(lambda: transcript_of(err()) == expected and expected)
        results.check(typed.returncode == 0 and got, f"{prefix}typed {question!r}: {answered}",
                      repr(transcript_of(err())))


def run_window(results, command, cwd, env, err_path, options, answers):
    with open(err_path, "wb") as err_file:
        start = time.monotonic()
        child = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=err_file)
    err = lambda: err_path.read_bytes()
    try:
        wait_for(lambda: b"tovix-probe: shown\n" in err() or child.poll() is not None)
        shown_s = time.monotonic() - start
        if not results.check(b"tovix-probe: shown\n" in err(), "the window shows",
                             err().decode("utf-8", "replace")[-2000:]):
            return
        loaded = wait_for(lambda: b"tovix-probe: loaded\n" in err())
        loaded_s = time.monotonic() - start
        results.check(loaded, "the knowledge loads")
        font = re.search(rb"tovix-probe: font ([^\n]*)\n", err())
        results.check(font and font.group(1).decode() == options.font,
                      f"the fonts resolve to {options.font}",
                      font.group(1).decode() if font else "no font reported")

        window = wait_for(lambda: find_window(WINDOW_TITLE))
        results.check(window, "a window titled Tovix is on the display")
        if not window:
            return
        results.check(window_size(window) == "1000x720", "the window is 1000x720",
                      window_size(window))

        expected = ""
        for question, replies in zip(QUESTIONS, answers):
            typed = subprocess.run(["wine", options.send_keys, WINDOW_TITLE, question])
            expected += f"You: {question}\n\n" + "".join(f"Bot: {r}\n\n" for r in replies)
            got = wait_for(lambda: transcript_of(err()) == expected and expected)
            results.check(typed.returncode == 0 and got, f"typed {question!r}: answered in order",
                          repr(transcript_of(err())))

        closed_at = time.monotonic()
        request_close(window)
        try:
            status = child.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            status = None
        close_s = time.monotonic() - closed_at
        results.check(status == 0, "closing the window ends the program with status 0",
                      f"status {status}")
        print(f"figures: window after {shown_s:.2f} s, knowledge loaded after {loaded_s:.2f} s, "
              f"ended {close_s:.2f} s after the close")
    finally:
        stop(child)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="tovix.exe")
    parser.add_argument("--send-keys", required=True, help="send_keys.exe (tests/windows)")
    parser.add_argument("--linux-query", required=True, help="the Linux tovix-query")
    parser.add_argument("--tcl-library", required=True, help="Tcl's script library")
    parser.add_argument("--tk-library", required=True, help="Tk's script library")
    parser.add_argument("--font", required=True, help="the family the window's fonts resolve to")
    parser.add_argument("--pack", help="the Linux tovix-pack: run the program as a package")
    options = parser.parse_args()

    answers = expected_replies(options.linux_query)
    results = Results()
    env = dict(os.environ, TOVIX_PROBE="1")
    work = Path(tempfile.mkdtemp(prefix="tovix-window-"))
    try:
        if options.pack:
            package = work / "tovix.exe"
            subprocess.run([options.pack, "--level", "1", "--program", options.program,
                            "--tcl-library", options.tcl_library, "--tk-library",
                            options.tk_library, str(EXAMPLES / "知识库"), str(package)],
                           check=True, stderr=subprocess.DEVNULL)
            cwd = work / "空文件夹"
            cwd.mkdir()
            env.pop("TCL_LIBRARY", None)
            env.pop("TK_LIBRARY", None)
            run_window(results, ["wine", str(package)], cwd, env, work / "stderr", options,
                       answers)
        else:
            env["TCL_LIBRARY"] = windows_path(options.tcl_library)
            env["TK_LIBRARY"] = windows_path(options.tk_library)
            run_window(results, ["wine", str(Path(options.program).resolve())], EXAMPLES, env,
                       work / "stderr", options, answers)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{results.passed} passed, {results.failed} failed")
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
