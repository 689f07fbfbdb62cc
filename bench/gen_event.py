#!/usr/bin/env python3
"""Writes realistic agent host inputs for the benchmarks to standard output.

  gen_event.py pre              a ~2 KB "PreToolUse" hook event
  gen_event.py post SIZE        a "PostToolUse" event of about SIZE bytes
                                (suffixes K, M, G), whose tool_response holds
                                file text with escapes and non-ASCII
                                characters, nested objects and numbers
  gen_event.py escapes SIZE     a "PostToolUse" event of about SIZE bytes whose
                                tool_response is text full of escapes (quotes,
                                backslashes, tabs, line ends, \\u escapes)
                                and non-ASCII characters
  gen_event.py patch SIZE       a "PostToolUse" event of about SIZE bytes shaped
                                like a large edit: about 55 % of its bytes one
                                file text string, the rest a structured patch
                                (hunk objects dense with numbers, arrays of
                                pairs and short line strings)
  gen_event.py status           a ~1.5 KB status line input with rate_limits
"""
import json
import random
import sys

SESSION = "8f14e45f-ceea-467f-a0e6-7a5c2b1d9e3f"
COMMON = {
    "session_id": SESSION,
    "transcript_path": "/home/dev/.agent/projects/-home-dev-src-lanternfly/" + SESSION + ".jsonl",
    "cwd": "/home/dev/src/lanternfly",
    "permission_mode": "default",
}

LINES = [
    'fn main() {',
    '    let greeting = "Grüße, café — naïve façade";',
    '    println!("{}\\t{}", greeting, 42);',
    '    // Ünïcödé: 日本語のテキスト, emoji 🚀 and "quotes"',
    '    let path = "C:\\\\Users\\\\dev\\\\file.txt";',
    '}',
    '',
    'SELECT id, name FROM users WHERE name LIKE \'%ø%\' AND age > 30;',
    '<div class="note">Tom & Jerry &lt;3</div>',
]


def size_of(text):
    text = text.strip().upper()
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1:], 1)
    return int(float(text.rstrip("KMG")) * scale)


def pre_tool_use():
    event = dict(COMMON)
    event["hook_event_name"] = "PreToolUse"
    event["tool_name"] = "Bash"
    event["tool_input"] = {
        "command": "cd /home/dev/src/lanternfly && cmake --build build -j 8 2>&1 | tail -n 40 && ctest --test-dir build --output-on-failure -L unit",
        "description": "Build the project and run the unit tests, showing the last forty lines of the build log and every failing test's output",
        "timeout": 600000,
        "run_in_background": False,
        "env": {"CC": "gcc", "CXX": "g++", "CMAKE_BUILD_PARALLEL_LEVEL": "8", "CTEST_OUTPUT_ON_FAILURE": "1"},
        "notes": ["first build after a clean checkout", "tests labelled unit only", "é and ü in paths are fine"] * 4,
        "context": "The user asked to verify that the parser changes did not break the conformance corpus; the last run took 41.7 s and reported 0 failures out of 318 files. " * 5,
    }
    return event


def prompt_submit():
    event = dict(COMMON)
    event["hook_event_name"] = "UserPromptSubmit"
    event["prompt"] = (
        "Rename the parser's scan helpers so that every one says what it checks, then run the unit tests.\n\n"
        + "Keep the public names as they are; only the file-local helpers change. The last run reported é and ü in paths. " * 12
    )
    return event


def post_tool_use(target):
    rng = random.Random(1)
    event = dict(COMMON)
    event["hook_event_name"] = "PostToolUse"
    event["tool_name"] = "Read"
    base = json.dumps(dict(event, tool_input={"file_path": "/home/dev/src/lanternfly/src/main.rs"},
                           tool_response={}), ensure_ascii=False)
    budget = max(0, target - len(base.encode()) - 200)
    lines = []
    used = 0
    n = 0
    while used < budget:
        line = "%6d\u2192%s" % (n + 1, rng.choice(LINES))
        lines.append(line)
        used += len(json.dumps(line, ensure_ascii=False).encode())
        n += 1
    event["tool_input"] = {"file_path": "/home/dev/src/lanternfly/src/main.rs", "offset": 0, "limit": n}
    event["tool_response"] = {
        "type": "text",
        "file": {
            "filePath": "/home/dev/src/lanternfly/src/main.rs",
            "content": "\n".join(lines),
            "numLines": n,
            "startLine": 1,
            "totalLines": n,
            "stats": {"bytes": used, "ratio": 0.875, "mtime": 1766199600.125, "sizes": [4096, 8192, 1.5e3, -2]},
        },
    }
    return event


ESCAPED = [
    'C:\\Users\\dév\\"naïve"\t→ 日本\n',
    '\t{"kéy": "v\\"al\\""}\r\n',
    '\x01\x1f \\\\server\\share ü\b\f',
]


def escape_heavy(target):
    event = dict(COMMON)
    event["hook_event_name"] = "PostToolUse"
    event["tool_name"] = "Bash"
    event["tool_input"] = {"command": "cat notes.txt"}
    base = len(json.dumps(dict(event, tool_response={}), ensure_ascii=False).encode())
    unit = "".join(ESCAPED)
    unit_size = len(json.dumps(unit, ensure_ascii=False).encode()) - 2
    count = max(1, (target - base - 100) // unit_size)
    event["tool_response"] = {"stdout": unit * count, "stderr": "", "interrupted": False}
    return event


def hunk(rng, n):
    old_start = rng.randint(1, 90000)
    lines = ["%s    let v%d = compute(%d, %d);" % (rng.choice("+- "), n, rng.randint(0, 999), n)
             for _ in range(10)]
    return {
        "oldStart": old_start, "oldLines": rng.randint(1, 40), "newStart": old_start + rng.randint(-9, 9),
        "newLines": rng.randint(1, 40), "offset": rng.randint(-500, 500), "index": n,
        "weight": round(rng.uniform(-1, 1), 4), "score": rng.randint(0, 10**6) / 1e3,
        "ratio": float("%.3e" % rng.uniform(1e-9, 1e9)), "col": 0, "width": rng.randint(1, 120),
        "depth": rng.randint(0, 8),
        "ranges": [[rng.randint(0, 9999), rng.randint(0, 9999)] for _ in range(4)],
        "meta": {"added": rng.randint(0, 10), "removed": rng.randint(0, 10), "moved": rng.random() < 0.1},
        "lines": lines,
    }


def patch_event(target):
    rng = random.Random(7)
    event = dict(COMMON)
    event["hook_event_name"] = "PostToolUse"
    event["tool_name"] = "Edit"
    base = len(json.dumps(dict(event, tool_input={}, tool_response={}), ensure_ascii=False).encode())
    budget = max(0, target - base - 400)
    text_lines = []
    used = 0
    while used < budget * 54 // 100:
        line = rng.choice(LINES)
        text_lines.append(line)
        used += len(json.dumps(line, ensure_ascii=False).encode()) - 1
    hunks = []
    while used < budget:
        h = hunk(rng, len(hunks))
        hunks.append(h)
        used += len(json.dumps(h, ensure_ascii=False).encode()) + 1
    event["tool_input"] = {"file_path": "/home/dev/src/lanternfly/src/main.rs", "old_string": "a",
                           "new_string": "b", "replace_all": False}
    event["tool_response"] = {
        "filePath": "/home/dev/src/lanternfly/src/main.rs",
        "originalFile": "\n".join(text_lines),
        "structuredPatch": hunks,
        "userModified": False,
    }
    return event


def status_line():
    return {
        "hook_event_name": "Status",
        "session_id": SESSION,
        "transcript_path": COMMON["transcript_path"],
        "cwd": COMMON["cwd"],
        "model": {"id": "agent-large-2026-10", "display_name": "Agent Large"},
        "workspace": {"current_dir": COMMON["cwd"], "project_dir": COMMON["cwd"]},
        "version": "2.4.17",
        "output_style": {"name": "default"},
        "cost": {"total_cost_usd": 1.2375, "total_duration_ms": 734512, "total_api_duration_ms": 301233,
                 "total_lines_added": 412, "total_lines_removed": 97},
        "exceeds_200k_tokens": False,
        "context_window": {"used_tokens": 84512, "max_tokens": 200000, "used_percentage": 42.26},
        "rate_limits": {
            "five_hour": {"used_percentage": 37.50, "resets_at": 1766214000, "window_seconds": 18000,
                          "requests": {"used": 412, "limit": 1100}, "tokens": {"used": 1.2345e6, "limit": 3.3e6}},
            "seven_day": {"used_percentage": 12.0, "resets_at": 1766732400, "window_seconds": 604800,
                          "requests": {"used": 2208, "limit": 18000}, "tokens": {"used": 6.6e6, "limit": 5.5e7}},
            "seven_day_opus": {"used_percentage": 0, "resets_at": None, "window_seconds": 604800},
            "overage": {"enabled": False, "used_usd": 0.00, "limit_usd": 50.00, "note": "Spending <limit> & \"caps\""},
        },
    }


def main():
    kind = sys.argv[1] if len(sys.argv) > 1 else "pre"
    if kind == "pre":
        event = pre_tool_use()
    elif kind == "post":
        event = post_tool_use(size_of(sys.argv[2] if len(sys.argv) > 2 else "64M"))
    elif kind == "escapes":
        event = escape_heavy(size_of(sys.argv[2] if len(sys.argv) > 2 else "64M"))
    elif kind == "patch":
        event = patch_event(size_of(sys.argv[2] if len(sys.argv) > 2 else "64M"))
    elif kind == "prompt":
        event = prompt_submit()
    elif kind == "status":
        event = status_line()
    else:
        sys.exit(__doc__)
    sys.stdout.buffer.write(json.dumps(event, ensure_ascii=False, indent=None).encode())


if __name__ == "__main__":
    main()
