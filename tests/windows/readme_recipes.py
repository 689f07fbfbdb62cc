#!/usr/bin/env python3
"""Runs the README's Windows settings recipes under wine, against an install.

Called by installer_test.sh while the installer's copy is installed for the
wine user Jane Doe, whose profile is C:\\users\\Jane Doe (wine's file names
ignore letter case, so the README's C:\\Users path is that folder). Each
command runs as a host that uses cmd.exe runs it: one line of a batch file,
with the event on standard input.

  readme_recipes.py --wine WINE --other other_statusline.exe
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache folder beside the sources
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "docs"))
from doc_checks import expect, recipe, run, status_line  # noqa: E402

STATUS = status_line(100000, model=False)


class Wine:
    def __init__(self, wine):
        self.wine = wine
        self.prefix = pathlib.Path(os.environ["WINEPREFIX"])
        self.profile = self.prefix / "drive_c" / "users" / os.environ["USER"]
        self.store = self.profile / ".lanternfly" / "indicators"
        self.scripts = self.prefix / "drive_c" / "tests"
        self.scripts.mkdir(exist_ok=True)

    def host(self, command, stdin=b""):
        """Runs a settings command as one line of a batch file, with stdin."""
        (self.scripts / "host.cmd").write_bytes(b"@echo off\r\n" + command.encode() + b"\r\n")
        return subprocess.run([self.wine, "cmd", "/d", "/c", "C:\\tests\\host.cmd"], input=stdin,
                              capture_output=True, timeout=120)


def check_settings(wine):
    settings = json.loads(recipe("windows-settings"))
    hook = settings["hooks"]["Stop"][0]["hooks"][0]["command"]
    expect(" " in hook and hook.startswith('"'), "the example is not a quoted path with a blank")
    done = wine.host(hook, b'{"session_id":"readme","hook_event_name":"Stop"}')
    expect(done.returncode == 0 and done.stdout == b"", "hook: %r" % done)
    expect(b'"state": "done"' in (wine.store / "sessions" / "readme.json").read_bytes(),
           "the hook command wrote no session file")
    done = wine.host(settings["statusLine"]["command"],
                     b'{"session_id":"readme","rate_limits":{"five_hour":{"used_percentage":5}}}')
    expect(done.returncode == 0 and done.stdout == b"", "status line: %r" % done)
    expect((wine.store / "usage.json").exists(), "the status line command wrote no usage.json")


def check_debug_log(wine):
    command = json.loads(recipe("windows-debug-log"))["command"]
    log = wine.profile / ".lanternfly" / "debug.log"
    shutil.rmtree(wine.profile / ".lanternfly", ignore_errors=True)
    # Before its folder exists cmd cannot open the log, and the program does not run.
    done = wine.host(command, b'{"session_id":"early","hook_event_name":"Stop"}')
    expect(not (wine.store / "sessions" / "early.json").exists(),
           "without the folder the program should not run: %r" % done)
    done = wine.host('mkdir "%USERPROFILE%\\.lanternfly"')
    expect(done.returncode == 0, "mkdir: %r" % done)
    for _ in range(2):
        done = wine.host(command, b"{\n")
        expect(done.returncode == 0 and done.stdout == b"" and done.stderr == b"", repr(done))
    failure = b"SyntaxFailure: invalid JSON at byte 2: expected a member name\r\n"
    expect(log.read_bytes() == failure * 2, "debug.log holds %r" % log.read_bytes())
    # Without a failure the log stays as it is.
    done = wine.host(command, b'{"session_id":"quiet","hook_event_name":"Stop"}')
    expect((wine.store / "sessions" / "quiet.json").exists(), "no session file: %r" % done)
    expect(log.read_bytes() == failure * 2, "a run without failure wrote %r" % log.read_bytes())


def check_statusline_both(wine, other):
    command = json.loads(recipe("windows-statusline-both"))["statusLine"]["command"]
    bin_folder = wine.profile / "bin"
    bin_folder.mkdir(exist_ok=True)
    shutil.copy(other, bin_folder / "my-statusline.exe")
    usage = wine.store / "usage.json"
    if usage.exists():
        usage.unlink()
    done = wine.host(command, STATUS)
    expect(done.returncode == 0, "exit status %d: %r" % (done.returncode, done.stderr))
    expect(done.stdout == b"other --compact: " + STATUS, "printed %r" % done.stdout[:200])
    expect(b'"used_percentage": 37.50' in usage.read_bytes(), "usage.json: %r" % usage.read_bytes())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--other", required=True)
    options = parser.parse_args()
    wine = Wine(options.wine)

    def check():
        check_settings(wine)
        check_debug_log(wine)
        check_statusline_both(wine, options.other)

    return run("README Windows recipes",
               "the settings, debug log and statusline-both commands hold", check)


if __name__ == "__main__":
    sys.exit(main())
