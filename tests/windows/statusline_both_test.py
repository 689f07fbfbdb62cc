#!/usr/bin/env python3
"""Runs the Windows status line wrapper under wine, as a host would run it.

Each case gets a profile folder of its own (wine's C:\\users\\<USER> linked to
a temporary folder) and the same large status line input. The other program
either reads its input and prints it, or prints one line without reading
and exits 3.

  statusline_both_test.py --runner WINE_RUN --wrapper statusline-both.exe
      --other other_statusline.exe
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache folder beside the sources
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "docs"))
from doc_checks import ROOT, expect, expect_usage, run, status_line  # noqa: E402

STATUS = status_line(300000)


class Profile:
    """A wine user whose profile folder is a fresh temporary folder."""

    def __init__(self, prefix, scratch, runner):
        self.path = pathlib.Path(tempfile.mkdtemp(dir=scratch))
        self.user = "lfsb%d-%s" % (os.getpid(), self.path.name)
        self.link = pathlib.Path(prefix) / "drive_c" / "users" / self.user
        self.link.symlink_to(self.path)
        self.prefix = prefix
        self.runner = runner
        self.store = self.path / ".lanternfly" / "indicators"

    def run(self, *command, stdin=b""):
        env = {"PATH": "/usr/bin:/bin", "WINEPREFIX": self.prefix, "WINEDEBUG": "-all",
               "LC_ALL": "C.UTF-8", "USER": self.user, "HOME": os.environ.get("HOME", "/")}
        return subprocess.run([self.runner, *command], input=stdin, env=env,
                              capture_output=True, timeout=120)

    def close(self):
        self.link.unlink()


def run_checks(options, prefix, scratch):
    other = options.other
    cases = [
        # name, other's arguments, exit status, output
        ("reads its input", ["--compact"], 0, b"other --compact: " + STATUS),
        ("does not read its input", ["ignore"], 3, b"main | 42%\r\n"),
    ]
    for name, arguments, code, output in cases:
        profile = Profile(prefix, scratch, options.runner)
        try:
            done = profile.run(options.wrapper, other, *arguments, stdin=STATUS)
            expect(done.returncode == code, "%s: exit status %d" % (name, done.returncode))
            expect(done.stdout == output, "%s: printed %r" % (name, done.stdout[:200]))
            expect(done.stderr == b"", "%s: %r" % (name, done.stderr))
            expect_usage(profile.store / "usage.json", name)
            fields = (profile.store / "statusline-run.json").read_bytes().decode()
            expect('"padding"' in fields, "%s: run record %r" % (name, fields[:200]))
        finally:
            profile.close()

    profile = Profile(prefix, scratch, options.runner)
    try:
        # An other program that cannot be started: 127 and a message, the snapshot still written.
        done = profile.run(options.wrapper, "C:\\no\\such\\program.exe", "--compact", stdin=STATUS)
        expect(done.returncode == 127 and done.stdout == b"", "missing program: %r" % done)
        expect(done.stderr.startswith(b"statusline-both: cannot run C:\\no\\such\\program.exe"),
               "missing program: %r" % done.stderr)
        expect_usage(profile.store / "usage.json", "missing program")
        # No other program at all: the usage, with status 2.
        done = profile.run(options.wrapper)
        expect(done.returncode == 2 and done.stderr.startswith(b"usage: statusline-both.exe"),
               "no arguments: %r" % done)
        # Away from lanternfly-indicators.exe and with none on Path, the other program still
        # gets its input and prints.
        alone = pathlib.Path(tempfile.mkdtemp(dir=scratch))
        shutil.copy(options.wrapper, alone / "statusline-both.exe")
        (profile.store / "usage.json").unlink()
        done = profile.run(str(alone / "statusline-both.exe"), other, stdin=STATUS)
        expect(done.returncode == 0 and done.stdout == b"other: " + STATUS,
               "without lanternfly-indicators: %r" % done.stdout[:200])
        expect(not (profile.store / "usage.json").exists(), "a usage snapshot from nowhere")
    finally:
        profile.close()


def main():
    parser = argparse.ArgumentParser()
    for name in ("runner", "wrapper", "other"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    prefix = os.environ.get("WINEPREFIX", str(ROOT / "build" / "wineprefix"))
    # The runner sets the prefix up on first use; the profile links go into it.
    subprocess.run([options.runner, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, WINEPREFIX=prefix), timeout=300)
    with tempfile.TemporaryDirectory() as scratch:
        return run("statusline-both", "the wrapper holds",
                   lambda: run_checks(options, prefix, scratch))


if __name__ == "__main__":
    sys.exit(main())
