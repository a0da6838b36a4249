"""What the Windows test scripts share: a tally of named checks, and the
Wine path of a host path."""

from pathlib import Path


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok   {what}")
        else:
            self.failed += 1
            print(f"FAIL {what}" + (f": {detail}" if detail else ""))
        return ok


def windows_path(path):
    """`path` as Wine's drive Z: names it."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")
