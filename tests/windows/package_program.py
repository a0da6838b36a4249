#!/usr/bin/env python3
"""The one-file tovix.exe under Wine, run the way a user runs it.

Packs a small knowledge folder around the Windows program with the Linux
tovix-pack, puts the package in a read-only folder whose name has Chinese
characters and a space (as C:\\Users\\张三\\下载 would), and starts it from an
empty working directory. Its temporary folder is the Wine prefix's %TEMP%
(Wine sets TEMP and TMP itself), which the test watches for the package's
"tovix-" folders.
Then checks that it answers from its packed knowledge, that its temporary
folder is empty once the window is closed, that the leftovers of a killed run
are gone after the next start, and that a package cut short or damaged (in
its payload or in its program part) shows the system's error box with what
went wrong and exits with status 1 once it is closed, leaving nothing.
The knowledge folder also holds files whose names are paths on Windows (a
folder "Z:" holding this test's own folder's path, and "..\\..\\escape3.txt",
which would land in %LOCALAPPDATA%): tovix-pack leaves them out and says so
(packing with --allow-lost, as they are knowledge lost), and nothing is
written there.

Run inside scripts/wine-gui-run.sh (a private display and Wine server):

  package_program.py --pack TOVIX_PACK --program TOVIX_EXE --read-box READ_BOX_EXE
                     [--wine WINE]
"""

import argparse
import os
import struct
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import windows_path  # noqa: E402  (beside this script)
from window_program import request_close  # noqa: E402

DAMAGED = "Tovix 无法启动：程序文件不完整或已损坏，请重新下载。"

FIXTURE = {
    "问答/小.txt": "tovix small\n\n小文件的答案\n\n",
    "问答/大 文件.txt": "".join(f"问题{i}\n\n答案{i}\n\n" for i in range(30000))
    + "tovix large\n\n大文件的答案\n\n",
}


class Program:
    """tovix.exe under Wine with TOVIX_PROBE, its standard error collected."""

    def __init__(self, wine, exe, cwd):
        env = dict(os.environ, TOVIX_PROBE="1")
        self.proc = subprocess.Popen([wine, windows_path(exe)], cwd=cwd, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.err = b""
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            with self.lock:
                self.err += chunk

    def text(self):
        with self.lock:
            return self.err.decode("utf-8", "replace")

    def wait_for(self, needle, seconds=60):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if needle in self.text():
                return True
            if self.proc.poll() is not None:
                time.sleep(0.2)
                return needle in self.text()
            time.sleep(0.05)
        return False

    def wait(self, seconds=30):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            return None


def wine_folder(wine, variable):
    """The host path of the folder a variable names in the Wine prefix."""
    folder = subprocess.run([wine, "cmd.exe", "/c", f"echo %{variable}%"], capture_output=True,
                            text=True, check=True).stdout.strip()
    return subprocess.run(["winepath", "-u", folder], capture_output=True, text=True,
                          check=True).stdout.strip()


def package_folders(temp):
    return sorted(name for name in os.listdir(temp) if name.startswith("tovix-"))


def tovix_window(program=None, seconds=40):
    """The X window of the shown "Tovix" window, or None: none came up
    within `seconds` (Wine on a loaded machine is slow to show one), or
    before `program` (a Program) ended."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tovix$"],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        if program is not None and program.proc.poll() is not None:
            return None
        time.sleep(0.05)
    return None


def wait_until_no_window(seconds=20):
    """Waits for every "Tovix" window to be gone (a killed program's too)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--name", "^Tovix$"], capture_output=True,
                               text=True).stdout.split()
        if not found:
            return True
        time.sleep(0.1)
    return False


def ask(window, question):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False)
    subprocess.run(["xdotool", "type", "--delay", "30", "--window", window, question], check=True)
    subprocess.run(["xdotool", "key", "--window", window, "Return"], check=True)


def close(window, program):
    """Closes the window as a window manager's close button does, again
    every two seconds until the program has ended (a request that comes
    while Wine is still mapping the window can go unheard)."""
    for _ in range(5):
        request_close(int(window))
        if program.wait(2) is not None:
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pack", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--read-box", required=True, help="read_box.exe (tests/windows)")
    parser.add_argument("--wine", default="wine")
    args = parser.parse_args()

    failures = []

    def check(ok, what, program=None):
        if not ok:
            failures.append(what + ("\n" + program.text()[-3000:] if program else ""))
            print("FAILED:", what, file=sys.stderr)
        else:
            print("ok:", what)

    work = tempfile.mkdtemp(prefix="tovix-winpkg-")
    kept = None
    try:
        knowledge = os.path.join(work, "知识库")
        # Z: is the host's root under Wine: Z:<outside> is this folder.
        outside = os.path.join(work, "outside")
        escape = os.path.join(wine_folder(args.wine, "LOCALAPPDATA"), "escape3.txt")
        unportable = {"Z:" + outside + "/pwned.txt": "tovix pwned\n\n不该有的答案\n\n",
                      "..\\..\\escape3.txt": "tovix escape\n\n不该有的答案\n\n"}
        if os.path.exists(escape):
            os.remove(escape)
        for name, text in list(FIXTURE.items()) + list(unportable.items()):
            path = os.path.join(knowledge, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        folder = os.path.join(work, "张三", "下载 文件")
        os.makedirs(folder)
        exe = os.path.join(folder, "tovix.exe")
        packed = subprocess.run([args.pack, "--allow-lost", "--program", args.program, knowledge,
                                 exe],
                                check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True).stderr
        check(all(f"  {name}：" in packed for name in unportable),
              "tovix-pack names each file it leaves out:\n" + packed)
        check("2 个文件因为名字不能在每个系统上用而没有打包" in packed.rstrip("\n").split("\n")[-1],
              "tovix-pack counts them in its last line")
        with open(exe, "rb") as f:
            whole = f.read()
        # Packages that cannot start, each with the way its box is closed.
        # The index and the trailer are the file's last bytes; most of the
        # file is the payload.
        middle = len(whole) // 2
        broken = [
            ("cut inside the payload", whole[:middle], "ok"),
            ("cut inside the index", whole[: len(whole) - 64 - 20], "return"),
            ("cut inside the trailer", whole[: len(whole) - 32], "close"),
            ("a byte changed in the payload",
             whole[:middle] + bytes([whole[middle] ^ 0x55]) + whole[middle + 1:], "ok"),
        ]
        # A byte changed amid the program's image, at its end, and in the
        # zeros before the payload (the trailer's first field is where the
        # payload starts; the image is the program packed).
        image_end = os.path.getsize(args.program)
        payload_offset = struct.unpack_from("<Q", whole, len(whole) - 64 + 16)[0]
        check(image_end < payload_offset, "zeros lie between the image and the payload")
        for at in (image_end // 2, image_end - 1, payload_offset - 1):
            damaged = bytearray(whole)
            damaged[at] ^= 0x55
            broken.append((f"a byte changed in the program part at {at}", bytes(damaged), "ok"))
        for n, (_, data, _) in enumerate(broken):
            with open(os.path.join(folder, f"broken{n}.exe"), "wb") as f:
                f.write(data)
        os.chmod(folder, stat.S_IRUSR | stat.S_IXUSR)  # read-only, as a download folder may be
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        temp = wine_folder(args.wine, "TEMP")
        # Where an earlier version kept a copy of its knowledge: Windows cannot
        # tell whether the copy is in its file cache, so none is kept now, and
        # an old one goes.
        kept = os.path.join(wine_folder(args.wine, "LOCALAPPDATA"), "tovix")
        shutil.rmtree(kept, ignore_errors=True)
        old_copy = os.path.join(kept, "knowledge-0123456789abcdef000000001000")
        os.makedirs(old_copy)
        with open(os.path.join(old_copy, "a.txt"), "w", encoding="utf-8") as f:
            f.write("问\n\n答\n\n")
        # Whatever an earlier, interrupted run of this test left.
        for name in package_folders(temp):
            shutil.rmtree(os.path.join(temp, name), ignore_errors=True)

        # Answers from its own knowledge; nothing left once closed.
        p = Program(args.wine, exe, empty)
        check(p.wait_for("tovix-probe: shown"), "the window is shown", p)
        running = package_folders(temp)
        check(len(running) == 1,
              f"one private folder while it runs: {running}", p)
        window = tovix_window()
        check(window is not None, "the Tovix window is found", p)
        if window:
            check(p.wait_for("tovix-probe: loaded"), "the packed knowledge is loaded", p)
            check("tovix-probe: knowledge from the package" in p.text(),
                  "the first start makes the knowledge from the package", p)
            ask(window, "tovix small")
            check(p.wait_for("Bot: 小文件的答案"), "answers from a small packed file", p)
            ask(window, "tovix large")
            check(p.wait_for("Bot: 大文件的答案"), "answers from a large packed file", p)
            check(p.wait_for("tovix-probe: knowledge not kept"), "no copy of the knowledge is kept",
                  p)
            copies = os.listdir(kept) if os.path.isdir(kept) else []
            check(copies == [], f"an earlier version's copy is removed: {copies}", p)
            ask(window, "tovix pwned")
            ask(window, "tovix escape")
            check(p.wait_for("You: tovix escape\n\nBot: ", seconds=30)
                  and "不该有的答案" not in p.text(), "files left out are not answered from", p)
            check(not os.path.exists(outside) and not os.path.exists(escape),
                  "nothing is written outside the package's folders", p)
            close(window, p)
        check(p.wait() == 0, "exits with status 0 when closed", p)
        check(package_folders(temp) == [], "its temporary folder is empty after closing", p)

        # Killed, it leaves its folder; the next start removes it.
        p = Program(args.wine, exe, empty)
        check(p.wait_for("tovix-probe: shown"), "the window is shown again", p)
        p.proc.kill()  # wine runs the program in its own process: SIGKILL, no clean-up
        p.wait()
        check(wait_until_no_window(), "the killed program's window is gone")
        left = package_folders(temp)
        check(len(left) == 1, f"a killed run leaves its folder: {left}")
        p = Program(args.wine, exe, empty)
        check(p.wait_for("tovix-probe: shown"), "starts after a killed run", p)
        p.wait_for("tovix-probe: loaded")
        check("tovix-probe: knowledge from the package" in p.text(),
              "a later start makes the knowledge from the package again", p)
        check(all(name not in package_folders(temp) for name in left),
              "a killed run's leftovers are removed by the next start", p)
        window = tovix_window()
        if window:
            ask(window, "tovix large")
            check(p.wait_for("Bot: 大文件的答案"), "answers after a killed run", p)
            close(window, p)
        check(p.wait() == 0, "exits with status 0 when closed", p)
        if p.proc.poll() is None:
            p.proc.kill()
            p.wait()
        check(package_folders(temp) == [], "nothing in the temporary folder at the end", p)
        wait_until_no_window()

        # A package that cannot start shows the system's error box, which
        # needs nothing of the payload: the message and the detail, the
        # error icon. Closed, it leaves status 1 and nothing behind.
        for n, (what, _, close_by) in enumerate(broken):
            p = Program(args.wine, os.path.join(folder, f"broken{n}.exe"), empty)
            shown = subprocess.run([args.wine, windows_path(args.read_box), "Tovix"],
                                   capture_output=True)
            # Lines end in "\r\n" on Windows' standard output and in the box.
            text = shown.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
            check(shown.returncode == 0, f"{what}: the error box is shown", p)
            lines = [line[len("tovix: "):] for line in p.text().splitlines()
                     if line.startswith("tovix: ")]
            check(len(lines) == 2 and lines[0] == DAMAGED,
                  f"{what}: says so on standard error too", p)
            detail = lines[1] if len(lines) == 2 else "?"
            check(text == f"icon\n{DAMAGED}\n\n{detail}",
                  f"{what}: the box shows the error icon, the message and the detail: {text!r}",
                  p)
            check(p.proc.poll() is None, f"{what}: the box waits to be closed", p)
            if close_by == "ok":
                subprocess.run([args.wine, windows_path(args.read_box), "Tovix", "--press-ok"],
                               capture_output=True)
            else:
                box = tovix_window()
                check(box is not None, f"{what}: the box's window is found", p)
                if box and close_by == "return":
                    subprocess.run(["xdotool", "key", "--window", box, "Return"], check=False)
                    subprocess.run(["xdotool", "keyup", "Return"], check=False)
                elif box:
                    request_close(int(box))
            status = p.wait(30)
            if status is None:
                p.proc.kill()
                p.wait()
            check(status == 1, f"{what}: exits with status 1 once the box is closed ({close_by})",
                  p)
            check(package_folders(temp) == [], f"{what}: leaves nothing", p)
            wait_until_no_window()
    finally:
        if kept:
            shutil.rmtree(kept, ignore_errors=True)
        for root, dirs, _ in os.walk(work):
            for d in dirs:
                os.chmod(os.path.join(root, d), stat.S_IRWXU)
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        for f in failures:
            print("----\n" + f, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
