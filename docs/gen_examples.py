#!/usr/bin/env python3
"""Keeps the examples in docs/store-format.md true to the program.

Runs the executable on fixed inputs in a temporary HOME and puts every file
it wrote between the markers of its example, with CR LF shown as LF and the
run's timestamp replaced by a fixed one.

  gen_examples.py --exe PATH --write   rewrite the examples in place
  gen_examples.py --exe PATH --check   exit 1 when an example differs
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

DOC = pathlib.Path(__file__).with_name("store-format.md")
STAMP = "2026-12-20T09:15:42.1234567Z"

# (example name, arguments, standard input, file written, relative to the store)
RUNS = [
    ("session-working", [],
     '{"session_id":"9c1f/2a","hook_event_name":"PreToolUse","tool_name":"Bash",'
     '"cwd":"C:\\\\Users\\\\dev\\\\src\\\\caf\\u00e9","transcript_path":"/home/dev/t.jsonl"}',
     "sessions/9c1f_2a.json"),
    ("session-attention", [],
     '{"session_id":"b7e2","hook_event_name":"Notification","notification_type":"",'
     '"message":"Claude needs your permission to use <Bash> & \\"git\\""}',
     "sessions/b7e2.json"),
    ("usage", ["statusline"],
     '{"session_id":"b7e2","model":{"id":"m"},"rate_limits":{"five_hour":'
     '{"used_percentage":37.50,"resets_at":1766214000},"seven_day":{"used_percentage":1E1,'
     '"resets_at":null}}}',
     "usage.json"),
    ("run-record", ["statusline"],
     '{"session_id":"b7e2","model":{"id":"m"},"rate_limits":{"five_hour":'
     '{"used_percentage":37.50,"resets_at":1766214000},"seven_day":{"used_percentage":1E1,'
     '"resets_at":null}}}',
     "statusline-run.json"),
    ("run-record-duplicates", ["statusline"],
     '{"b":1,"a\\u0026z":{"b":2},"b":[3]}',
     "statusline-run.json"),
]
# Every run's timestamp: 28 characters, seven fraction digits, UTC.
STAMP_FORM = re.compile(r'"updatedUtc": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z"')


def generate(exe):
    examples = {}
    with tempfile.TemporaryDirectory() as home:
        env = {"HOME": home, "PATH": "/usr/bin:/bin"}
        for name, args, stdin, path in RUNS:
            done = subprocess.run([exe] + args, input=stdin.encode(), env=env,
                                  capture_output=True, check=True)
            assert done.stdout == b"", "the executable wrote to standard output"
            text = pathlib.Path(home, ".lanternfly", "indicators", path).read_bytes().decode("ascii")
            assert STAMP_FORM.search(text), "%s: unexpected timestamp form" % path
            text = re.sub(r'"updatedUtc": "[^"]*"', '"updatedUtc": "%s"' % STAMP, text)
            examples[name] = text.replace("\r\n", "\n")
    return examples


def render(doc, examples):
    def replace(match):
        name = match.group(1)
        return "<!-- example: %s -->\n```json\n%s\n```\n<!-- /example -->" % (name, examples[name])
    # The program never writes a backtick, so a block ends at the first fence.
    return re.sub(r"<!-- example: ([a-z-]+) -->\n```json\n[^`]*```\n<!-- /example -->",
                  replace, doc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--write", action="store_true")
    mode.add_argument("--check", action="store_true")
    options = parser.parse_args()
    doc = DOC.read_text()
    examples = generate(options.exe)
    missing = set(examples) - set(re.findall(r"<!-- example: ([a-z-]+) -->", doc))
    if missing:
        sys.stderr.write("docs/store-format.md lacks the examples %s\n" % ", ".join(sorted(missing)))
        return 1
    wanted = render(doc, examples)
    if options.write:
        DOC.write_text(wanted)
        return 0
    if wanted != doc:
        sys.stderr.write("docs/store-format.md: an example differs from what the program writes; "
                         "run docs/gen_examples.py --write\n")
        return 1
    print("docs/store-format.md: every example matches the program")
    return 0


if __name__ == "__main__":
    sys.exit(main())
