#!/usr/bin/env python3
"""The hook job as a user would script it in Python: read the event, take
its members, keep a stored file with a later time, and replace the session
file through a temporary file. Handles the events that the benchmark sends
(tool events: state "working", the tool name as detail)."""
import datetime
import json
import os
import sys

SAFE = set(range(0x20, 0x7F)) - {ord(c) for c in "\"&'+<>`\\"}


def text(value):
    if not isinstance(value, str):
        return "null"
    out = []
    for ch in value:
        code = ord(ch)
        if code in SAFE:
            out.append(ch)
        elif ch == "\\":
            out.append("\\\\")
        elif code > 0xFFFF:
            code -= 0x10000
            out.append("\\u%04X\\u%04X" % (0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF)))
        else:
            out.append("\\u%04X" % code)
    return '"' + "".join(out) + '"'


def main():
    now = datetime.datetime.now(datetime.timezone.utc)
    event = json.loads(sys.stdin.buffer.read())
    sid, name = event.get("session_id"), event.get("hook_event_name")
    if not isinstance(sid, str) or not sid or not isinstance(name, str) or not name:
        return
    folder = os.path.join(os.environ["HOME"], ".lanternfly", "indicators", "sessions")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, sid + ".json")
    stamp = now.strftime("%Y-%m-%dT%H:%M:%S.") + "%07dZ" % (now.microsecond * 10)
    try:
        with open(path, "rb") as stored:
            if json.loads(stored.read()).get("updatedUtc", "") > stamp:
                return
    except (OSError, ValueError):
        pass
    members = [("sessionId", text(sid)), ("state", '"working"'), ("cwd", text(event.get("cwd"))),
               ("transcriptPath", text(event.get("transcript_path"))), ("event", text(name)),
               ("detail", text(event.get("tool_name"))), ("updatedUtc", '"' + stamp + '"')]
    doc = "{\r\n" + ",\r\n".join('  "%s": %s' % m for m in members) + "\r\n}"
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "wb") as out:
        out.write(doc.encode("ascii"))
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
