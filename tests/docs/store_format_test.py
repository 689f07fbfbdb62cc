#!/usr/bin/env python3
"""Checks statements of docs/store-format.md that its generated examples do not show.

Each check runs the real executable in a temporary HOME.

  store_format_test.py --exe PATH CHECK
"""
import argparse
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache folder beside the sources
from doc_checks import expect, run  # noqa: E402


class Store:
    def __init__(self, exe, home):
        self.exe = exe
        self.home = pathlib.Path(home)
        self.root = self.home / ".lanternfly" / "indicators"
        self.sessions = self.root / "sessions"

    def env(self, debug=False):
        env = {"HOME": str(self.home), "PATH": "/usr/bin:/bin"}
        if debug:
            env["LANTERNFLY_INDICATORS_DEBUG"] = "1"
        return env

    def run(self, stdin, *args, debug=False):
        done = subprocess.run([self.exe, *args], input=stdin, env=self.env(debug),
                              capture_output=True, timeout=60)
        expect(done.returncode == 0 and done.stdout == b"", "run: %r" % done)
        return done

    def hook(self, session_id, debug=False):
        """Sends a Stop event; session_id is the JSON text of the id."""
        return self.run(b'{"session_id":%s,"hook_event_name":"Stop"}' % session_id, debug=debug)

    def session_names(self):
        return sorted(os.listdir(os.fsencode(self.sessions))) if self.sessions.exists() else []


def check_file_names(store):
    store.hook(b'"a:b"')
    store.hook(b'"a?b"')
    expect(store.session_names() == [b"a_b.json"], "a:b and a?b: %r" % store.session_names())
    stored = json.loads((store.sessions / "a_b.json").read_bytes())
    expect(stored["sessionId"] == "a?b", "a_b.json holds %r, not the later id" % stored)

    store.hook(b'"caf\\u00e9"')
    expect(b"caf\xc3\xa9.json" in store.session_names(), "the name is not the id's UTF-8")

    for id_text in (b'"a\xffb"', b'"a\\ud800b"'):
        before = store.session_names()
        done = store.hook(id_text, debug=True)
        expect(store.session_names() == before and done.stderr.startswith(b"TextFailure"),
               "an id that is not text: %r" % done)

    # Too long: <id>.json.<pid>.tmp must fit in 255 bytes. Popen tells the pid.
    for length in range(236, 247):
        session_id = "l" * length
        run = subprocess.Popen([store.exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=store.env())
        run.communicate(b'{"session_id":"%s","hook_event_name":"Stop"}' % session_id.encode(),
                        timeout=60)
        fits = length + len(".json.") + len(str(run.pid)) + len(".tmp") <= 255
        written = (store.sessions / (session_id + ".json")).exists()
        expect(written == fits, "id of %d bytes, pid %d: written %s" % (length, run.pid, written))
        expect(written or length > 238, "an id of %d bytes got no file" % length)
        expect(not written or length < 245, "an id of %d bytes got a file" % length)


def check_temporary_name(store):
    # A wrapper that execs the program gives it a known pid; a folder at the
    # temporary path makes the write fail and the failure names the path.
    store.sessions.mkdir(parents=True)
    script = 'mkdir "$SESSIONS/abc.json.$$.tmp" && echo $$ && exec "$EXE"'
    done = subprocess.run(["sh", "-c", script], capture_output=True, timeout=60,
                          input=b'{"session_id":"abc","hook_event_name":"Stop"}',
                          env=dict(store.env(debug=True), SESSIONS=str(store.sessions),
                                   EXE=store.exe))
    pid = done.stdout.decode().strip()
    expect(pid.isdigit() and done.returncode == 0, "wrapper: %r" % done)
    expect(("%s/abc.json.%s.tmp" % (store.sessions, pid)).encode() in done.stderr,
           "the failure does not name abc.json.%s.tmp: %r" % (pid, done.stderr))


def check_run_record(store):
    record = store.root / "statusline-run.json"
    for root in (b"[1]", b'"text"', b"3", b"true", b"false", b"null", b"{}"):
        store.run(root, "statusline")
        fields = json.loads(record.read_bytes())["fields"]
        expect(fields == [], "root %r gives fields %r" % (root, fields))
    expect(not (store.root / "usage.json").exists(), "a usage snapshot without rate_limits")
    store.run(b'{"x":1}', "statusline")
    before = record.read_bytes()
    store.run(b"{not json", "statusline")
    expect(record.read_bytes() == before, "input that is not JSON changed the run record")


def check_reader(store):
    """The small reader of the guide, run as written over a store with odd files."""
    doc = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "store-format.md").read_text()
    match = re.search(r"<!-- reader: python -->\n```python\n(.*?)```", doc, re.S)
    expect(match, "the guide has no reader")
    store.run(b'{"session_id":"w","hook_event_name":"PreToolUse","tool_name":"Bash"}')
    store.run(b'{"session_id":"a","hook_event_name":"PermissionRequest","tool_name":"Edit"}')
    (store.sessions / "future.json").write_bytes(
        b'{"sessionId":"future","state":"paused","updatedUtc":"9999-12-31T23:59:59.9999999Z"}')
    (store.sessions / "junk.json").write_bytes(b"not json")
    (store.sessions / "lone.json").write_bytes(
        b'{"sessionId":"lone","state":"done","detail":"\\uD800"}')
    (store.sessions / "x.json").mkdir()
    os.mkfifo(store.sessions / "pipe.json")
    (store.sessions / "w.json.123.tmp").write_bytes(b"{")
    done = subprocess.run([sys.executable, "-c", match.group(1)], env=store.env(),
                          capture_output=True, timeout=60)
    expect(done.returncode == 0 and done.stderr == b"", "the reader failed: %r" % done)
    lines = done.stdout.decode().splitlines()
    wanted = [r"attention \d+ a Permission: Edit", r"paused 0 future None", r"junk.json unreadable",
              r"done None lone \\ud800", r"working \d+ w Bash"]
    expect(len(lines) == len(wanted) and all(re.fullmatch(w, l) for w, l in zip(wanted, lines)),
           "the reader printed %r" % lines)


def check_context(store):
    """The context file: its place, members, title rule, events and removal."""
    context = store.root / "context" / "a_b.json"
    store.run(b'{"session_id":"a:b","hook_event_name":"PreToolUse","tool_name":"Bash"}')
    expect(not context.exists(), "a PreToolUse event wrote %s" % context)
    prompt = "\n  " + "\u00e9" * 79 + "xy  \nsecond line"
    store.run(json.dumps({"session_id": "a:b", "hook_event_name": "UserPromptSubmit",
                          "prompt": prompt}).encode())
    data = context.read_bytes()
    expect(b"\n" not in data.replace(b"\r\n", b""), "lines do not end in CR LF")
    stored = json.loads(data)
    members = ["sessionId", "machine", "platform", "bootId", "hostPid", "hostName", "hostStarted",
               "tmux", "tmuxPane", "weztermPane", "kittyWindowId", "wtSession", "title",
               "updatedUtc", "kittyListenOn", "screenSession", "screenWindow", "weztermSocket",
               "zellijSession", "zellijPane", "consoleWindow"]
    expect(list(stored) == members, "members %r" % list(stored))
    expect(stored["sessionId"] == "a:b", "sessionId %r" % stored["sessionId"])
    expect(stored["title"] == "\u00e9" * 79 + "x", "title %r" % stored["title"])
    expect(stored["platform"] in ("linux", "windows", "macos", "freebsd", "openbsd", "netbsd",
                                  "posix"), "platform %r" % stored["platform"])
    expect(stored["tmuxPane"] is None, "no TMUX_PANE, yet %r" % stored["tmuxPane"])
    session = json.loads((store.sessions / "a_b.json").read_bytes())
    expect(len(session) == 7, "the session file has %d members" % len(session))
    store.run(b'{"session_id":"a:b","hook_event_name":"SessionStart","source":"resume"}')
    expect(json.loads(context.read_bytes())["title"] == stored["title"],
           "SessionStart dropped the title")
    store.run(b'{"session_id":"a:b","hook_event_name":"SessionEnd"}')
    expect(not context.exists() and not (store.sessions / "a_b.json").exists(),
           "SessionEnd left a file")


CHECKS = {
    "context": check_context,
    "file-names": check_file_names,
    "temporary-name": check_temporary_name,
    "run-record": check_run_record,
    "reader": check_reader,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("check", choices=sorted(CHECKS))
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as home:
        store = Store(os.path.abspath(options.exe), home)
        return run("docs/store-format.md, %s" % options.check, "the statements hold",
                   lambda: CHECKS[options.check](store))


if __name__ == "__main__":
    sys.exit(main())
