#!/usr/bin/env python3
"""Runs the recipes of README.md as they are written, against the built executable.

Each recipe in the README follows a `<!-- recipe: NAME -->` marker. Commands
from the settings examples run under `sh -c`, as a host runs them, with the
example home folder /home/me replaced by a temporary one laid out like an
installation (.local/bin/lanternfly-indicators, the wrapper script beside it).

  recipes_test.py --exe PATH [--version X.Y.Z] CHECK
"""
import argparse
import datetime
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache folder beside the sources
from doc_checks import ROOT, expect, expect_usage, recipe, run, status_line  # noqa: E402

CHANGELOG = ROOT / "CHANGELOG.md"
WRAPPER = ROOT / "contrib" / "statusline-both.sh"
EXAMPLE_HOME = "/home/me"
FUTURE = "9999-12-31T23:59:59.9999999Z"



class Home:
    """A temporary home folder with the executable installed in .local/bin."""

    def __init__(self, exe, scratch):
        self.path = pathlib.Path(tempfile.mkdtemp(dir=scratch))
        self.tmp = pathlib.Path(tempfile.mkdtemp(dir=scratch))
        self.bin = self.path / ".local" / "bin"
        self.bin.mkdir(parents=True)
        (self.bin / "lanternfly-indicators").symlink_to(exe)
        self.store = self.path / ".lanternfly" / "indicators"

    def env(self):
        return {"HOME": str(self.path), "PATH": "/usr/bin:/bin", "TMPDIR": str(self.tmp)}

    def sh(self, command, stdin=b""):
        """Runs a settings command the way a host does, with /home/me mapped here."""
        command = command.replace(EXAMPLE_HOME, str(self.path))
        return subprocess.run(["sh", "-c", command], input=stdin, env=self.env(),
                              capture_output=True, timeout=60)

    def script(self, relative, text):
        path = self.path / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(0o755)
        return path

    def session(self, name):
        return self.store / "sessions" / (name + ".json")


def event(session_id, name, **members):
    return json.dumps(dict(session_id=session_id, hook_event_name=name, **members)).encode()


def hook_command(entry):
    """The command of the single hook of one settings array entry."""
    hooks = entry["hooks"]
    expect(len(hooks) == 1 and hooks[0]["type"] == "command", "unexpected hook entry %r" % entry)
    return hooks[0]["command"]


def without_stamp(text):
    return re.sub(r'"updatedUtc": "[^"]*"', '"updatedUtc": "-"', text.replace("\r\n", "\n"))


def check_demo(exe, scratch):
    script = recipe("demo").replace("build/release/lanternfly-indicators", exe)
    outer = tempfile.mkdtemp(dir=scratch)
    done = subprocess.run(["sh", "-c", script + '\necho "HOME=$HOME"'], capture_output=True,
                          env={"HOME": outer, "PATH": "/usr/bin:/bin", "TMPDIR": scratch},
                          timeout=60)
    expect(done.returncode == 0, "the demo failed: %r" % done.stderr)
    shown, _, home = done.stdout.decode().rstrip("\n").rpartition("\n")
    expect(without_stamp(shown.rstrip("\n")) == without_stamp(recipe("demo-output")),
           "the demo printed %r, not the README's output" % shown)
    expect(home == "HOME=" + outer, "the demo changed the shell's HOME: %r" % home)


def check_settings(exe, scratch):
    settings = json.loads(recipe("settings"))
    home = Home(exe, scratch)
    for name, entries in settings["hooks"].items():
        expect(len(entries) == 1, "%s has %d entries" % (name, len(entries)))
        command = hook_command(entries[0])
        before = home.session("s-" + name).exists()
        done = home.sh(command, event("s-" + name, name, tool_name="Bash",
                                      notification_type="idle_prompt"))
        expect(done.returncode == 0 and done.stdout == b"" and done.stderr == b"",
               "%s: %r" % (name, done))
        if name == "SessionEnd":
            expect(not before, "SessionEnd had a file before")
        else:
            expect(home.session("s-" + name).exists(), "%s wrote no session file" % name)
    # SessionEnd of a session that has a file removes it.
    home.sh(hook_command(settings["hooks"]["SessionEnd"][0]), event("s-Stop", "SessionEnd"))
    expect(not home.session("s-Stop").exists(), "SessionEnd left the session file")

    done = home.sh(settings["statusLine"]["command"],
                   b'{"session_id":"s","rate_limits":{"five_hour":{"used_percentage":5}}}')
    expect(done.returncode == 0 and done.stdout == b"", "status line: %r" % done)
    expect((home.store / "usage.json").exists(), "the status line command wrote no usage.json")

    merged = json.loads(recipe("merged"))["hooks"]["PreToolUse"]
    expect(len(merged) == 2, "the merged example should keep the existing entry")
    expect(hook_command(merged[1]) == hook_command(settings["hooks"]["PreToolUse"][0]),
           "the appended entry is not the registered command")


def check_by_hand(exe, scratch):
    home = Home(exe, scratch)
    done = home.sh(recipe("check-by-hand"))
    expect(done.returncode == 0 and b'"state": "done"' in done.stdout, "by hand: %r" % done)
    expect(not home.session("check").exists(), "the test session was not removed")


def check_quoted(exe, scratch):
    entry = json.loads(recipe("quoted"))
    home = Home(exe, scratch)
    tools = home.path / "My Tools"
    tools.mkdir()
    (tools / "lanternfly-indicators").symlink_to(exe)
    quoted = entry["command"]
    expect(quoted.startswith('"') and " " in quoted, "the example is not a quoted path")
    done = home.sh(quoted, event("q", "Stop"))
    expect(done.returncode == 0 and home.session("q").exists(), "quoted path: %r" % done)
    done = home.sh(quoted.replace('"', ""), event("u", "Stop"))
    expect(done.returncode == 127 and not home.session("u").exists(),
           "an unquoted path with a blank should fail with 127: %r" % done)


def check_statusline_both(exe, scratch):
    command = json.loads(recipe("statusline-both"))["statusLine"]["command"]
    status = status_line(300000)
    others = [
        ("reads its input", "printf 'other %s: ' \"$*\"\ncat\n", 0,
         b"other --compact: " + status),
        ("does not read its input", "echo 'main | 42%'\nexit 3\n", 3, b"main | 42%\n"),
    ]
    for name, body, code, output in others:
        home = Home(exe, scratch)
        shutil.copy(WRAPPER, home.bin / "statusline-both.sh")
        home.script("bin/my-statusline", "#!/bin/sh\n" + body)
        done = home.sh(command, status)
        expect(done.returncode == code, "%s: exit status %d" % (name, done.returncode))
        expect(done.stdout == output, "%s: printed %r" % (name, done.stdout[:200]))
        expect(done.stderr == b"", "%s: %r" % (name, done.stderr))
        expect_usage(home.store / "usage.json", name)
        fields = (home.store / "statusline-run.json").read_bytes().decode()
        expect('"padding"' in fields, "%s: run record %r" % (name, fields))
        expect(list(home.tmp.iterdir()) == [], "%s: the temporary input was left" % name)

    # Without a usable temporary folder the other program still prints its text.
    home = Home(exe, scratch)
    shutil.copy(WRAPPER, home.bin / "statusline-both.sh")
    home.script("bin/my-statusline", "#!/bin/sh\nprintf 'other: '\ncat\n")
    home.tmp.rmdir()
    done = home.sh(command, status)
    expect(done.returncode == 0 and done.stdout == b"other: " + status,
           "without a temporary folder: %r" % done.stdout[:200])


def check_debug_log(exe, scratch):
    command = json.loads(recipe("debug-log"))["command"]
    home = Home(exe, scratch)
    log = home.path / ".lanternfly" / "debug.log"

    # Before its folder exists the shell cannot open the log and the program never runs.
    done = home.sh(command, event("early", "Stop"))
    expect(done.returncode != 0 and not home.session("early").exists(),
           "without the folder the command should fail: %r" % done)

    done = home.sh(recipe("debug-folder").replace("~", EXAMPLE_HOME))
    expect(done.returncode == 0, "mkdir: %r" % done)
    expect((home.path / ".lanternfly").stat().st_mode & 0o777 == 0o700, "folder not private")
    # By hand, the failure shows on standard error, as the README shows it.
    by_hand, _, shown = recipe("debug-by-hand").partition("\n# ")
    done = subprocess.run(["sh", "-c", by_hand.replace("build/release/lanternfly-indicators", exe)],
                          env=home.env(), capture_output=True, timeout=60)
    failure = shown.encode() + b"\r\n"
    expect(done.returncode == 0 and done.stdout == b"" and done.stderr == failure,
           "by hand: %r" % done)
    # Inside the host, each failure is appended to the log.
    for _ in range(2):
        done = home.sh(command, b"{\n")
        expect(done.returncode == 0 and done.stdout == b"" and done.stderr == b"", repr(done))
    expect(log.read_bytes() == failure * 2, "debug.log holds %r" % log.read_bytes())

    # A stored file from a clock that was ahead: later events are silent, even here.
    stored = home.session("late")
    stored.parent.mkdir(parents=True)
    stored.write_bytes(b'{"sessionId":"late","state":"working","updatedUtc":"%s"}' %
                       FUTURE.encode())
    before = stored.read_bytes()
    done = home.sh(command, event("late", "Stop"))
    expect(done.returncode == 0 and stored.read_bytes() == before, "the newer file changed")
    expect(log.read_bytes() == failure * 2, "the newer file was reported")
    # Recovery: delete the file and the next event writes a new one.
    stored.unlink()
    home.sh(command, event("late", "Stop"))
    expect(b'"state": "done"' in stored.read_bytes(), "no new file after the delete")
    # SessionEnd removes a file from the future too.
    stored.write_bytes(before)
    home.sh(command, event("late", "SessionEnd"))
    expect(not stored.exists(), "SessionEnd kept the file from the future")


def check_help(exe, scratch):
    home = Home(exe, scratch)
    for stdin in (b"", event("h", "Stop")):
        done = subprocess.run([exe, "--help"], input=stdin, env=home.env(), capture_output=True,
                              timeout=60)
        expect((done.returncode, done.stdout, done.stderr) == (0, b"", b""), repr(done))
    expect(home.session("h").exists(), "--help did not handle the event like any hook run")


def check_tmux(exe, scratch, sessions_exe):
    """The tmux recipe in a tmux server of its own: the status line shows the whole
    summary, through the full path, with a PATH that lacks ~/.local/bin."""
    if not shutil.which("tmux"):
        print("tmux is not installed")
        sys.exit(77)
    home = Home(exe, scratch)
    (home.bin / "lanternfly-sessions").symlink_to(sessions_exe)
    sessions = home.store / "sessions"
    sessions.mkdir(parents=True)
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.0000000Z")
    states = [("a1", "attention", now), ("a2", "attention", now), ("w1", "working", now),
              ("w2", "working", now), ("d1", "done", now), ("o1", "paused", now),
              ("s1", "working", "2001-01-01T00:00:00.0000000Z")]
    for name, state, stamp in states:
        (sessions / (name + ".json")).write_text(json.dumps(
            {"sessionId": name, "state": state, "cwd": None, "transcriptPath": None,
             "event": "Stop", "detail": "", "updatedUtc": stamp}))
    summary = "2 attention, 2 working, 1 done, 1 other, 1 stale"
    config = home.path / ".tmux.conf"
    config.write_text(recipe("tmux").replace(EXAMPLE_HOME, str(home.path)) + "\n")
    env = dict(home.env(), TERM="xterm")
    inner = "lanternfly-recipe-%d" % os.getpid()
    outer = inner + "-screen"

    def tmux(socket, *words):
        return subprocess.run(["tmux", "-L", socket] + list(words), env=env, capture_output=True,
                              timeout=30)

    # The recipe's server, and a client of it drawn in the pane of another
    # tmux, whose screen shows that client's status line as drawn.
    started = tmux(inner, "-f", str(config), "new-session", "-d")
    expect(started.returncode == 0, "tmux did not start: %r" % started)
    try:
        client = "tmux -L %s attach" % inner
        started = tmux(outer, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "5",
                       client)
        expect(started.returncode == 0, "the outer tmux did not start: %r" % started)
        tmux(outer, "set-option", "-g", "status", "off")
        shown = ""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            screen = tmux(outer, "capture-pane", "-p").stdout.decode().rstrip("\n")
            shown = screen.rpartition("\n")[2].rstrip()
            if summary in shown:
                break
            time.sleep(0.1)
        expect(re.search(re.escape(summary) + r" \d\d:\d\d$", shown),
               "the status line reads %r, not the whole summary and the time" % shown)
        check_tmux_key(exe, home, tmux, inner, outer)
    finally:
        tmux(outer, "kill-server")
        tmux(inner, "kill-server")


def check_ssh(_exe, scratch, sessions_exe):
    """The LANTERNFLY_SSH recipe, set by a shell as written, in a home folder whose
    path has a blank: the ssh that the reader starts gets the configuration file's
    whole path as one word."""
    home = pathlib.Path(tempfile.mkdtemp(dir=scratch)) / "my home"
    (home / ".ssh").mkdir(parents=True)
    (home / ".ssh" / "agents.conf").write_text("")
    stand_in = home / "bin" / "ssh"
    stand_in.parent.mkdir()
    words = home / "ssh-words"
    stand_in.write_text('#!/bin/sh\nfor word in "$@"; do printf "%s\\n" "$word"; done >"$WORDS"\n'
                        "exit 255\n")
    stand_in.chmod(0o755)
    script = recipe("ssh") + '\nexec "$READER" --host box --host-timeout 5s\n'
    done = subprocess.run(["sh", "-c", script], capture_output=True, timeout=60,
                          env={"HOME": str(home), "PATH": "%s:/usr/bin:/bin" % stand_in.parent,
                               "WORDS": str(words), "READER": sessions_exe})
    expect(words.exists(), "the reader did not start the ssh of the recipe: %r" % done)
    given = words.read_text().split("\n")
    expect(given[:2] == ["-F", str(home / ".ssh" / "agents.conf")],
           "ssh was given %r, not -F and the configuration file's path" % given)


def check_tmux_key(exe, home, tmux, inner, outer):
    """The recipe's key, pressed in a client of the recipe's server whose PATH
    lacks ~/.local/bin, brings the session that has waited longest forward."""
    pane = tmux(inner, "new-window", "-d", "-P", "-F", "#{pane_id}").stdout.decode().strip()
    server = tmux(inner, "display-message", "-p", "#{socket_path},#{pid},0").stdout.decode()
    recorded = subprocess.run([exe], input=event("k1", "UserPromptSubmit", prompt="x"), capture_output=True, timeout=60,
                              env=dict(home.env(), TMUX=server.strip(), TMUX_PANE=pane))
    expect(recorded.returncode == 0, "the hook failed: %r" % recorded)
    session = home.session("k1")
    stored = json.loads(session.read_text())
    stored.update(state="attention", updatedUtc="2001-01-01T00:00:00.0000000Z")
    session.write_text(json.dumps(stored))
    # The pane's own process stands for the agent that runs there: focus
    # brings forward only a pane that runs the session's host.
    pane_pid = tmux(inner, "display-message", "-p", "-t", pane, "#{pane_pid}").stdout.decode()
    stat = pathlib.Path("/proc/%s/stat" % pane_pid.strip()).read_text()
    context = session.parent.parent / "context" / session.name
    recorded_context = json.loads(context.read_text())
    recorded_context.update(hostPid=int(pane_pid), hostStarted=stat[stat.rindex(")") + 2:].split()[19])
    context.write_text(json.dumps(recorded_context))
    tmux(inner, "select-window", "-t", ":0")
    tmux(outer, "send-keys", "C-b", "C-a")
    deadline = time.monotonic() + 20
    shown = ""
    while time.monotonic() < deadline:
        shown = tmux(inner, "display-message", "-p", "#{pane_id}").stdout.decode().strip()
        if shown == pane:
            return
        time.sleep(0.1)
    by_hand = subprocess.run([str(home.bin / "lanternfly-sessions"), "--focus", "attention"],
                             env=home.env(), capture_output=True, timeout=60)
    expect(False, "the key left pane %s in front, not %s (by hand: %r)" % (shown, pane, by_hand))


def check_changelog(_exe, _scratch, version):
    """The project's version has its entry, and the entries run newest first."""
    headings = re.findall(r"^## (\S+)", CHANGELOG.read_text(), re.M)
    expect(version in headings,
           "CHANGELOG.md has no entry for the project version %s: %r" % (version, headings))
    numbers = [tuple(int(part) for part in heading.split(".")) for heading in headings]
    expect(numbers == sorted(numbers, reverse=True) and len(set(numbers)) == len(numbers),
           "CHANGELOG.md entries are not newest first: %r" % headings)


CHECKS = {
    "demo": check_demo,
    "settings": check_settings,
    "quoted": check_quoted,
    "check-by-hand": check_by_hand,
    "statusline-both": check_statusline_both,
    "debug-log": check_debug_log,
    "help": check_help,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--version")
    parser.add_argument("--sessions-exe")
    parser.add_argument("check", choices=sorted(CHECKS) + ["changelog", "tmux", "ssh"])
    options = parser.parse_args()
    exe = os.path.abspath(options.exe)

    def check(scratch):
        if options.check == "changelog":
            check_changelog(exe, scratch, options.version)
        elif options.check == "tmux":
            check_tmux(exe, scratch, os.path.abspath(options.sessions_exe))
        elif options.check == "ssh":
            check_ssh(exe, scratch, os.path.abspath(options.sessions_exe))
        else:
            CHECKS[options.check](exe, scratch)

    with tempfile.TemporaryDirectory() as scratch:
        return run("%s check" % options.check, "the documentation holds", lambda: check(scratch))


if __name__ == "__main__":
    sys.exit(main())
