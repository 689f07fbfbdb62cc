"""What the documentation checks share: their failure, the README's recipes, the status line
input, the runner.

Imported by tests/docs/recipes_test.py, tests/docs/store_format_test.py and by the Windows
checks in tests/windows, which put this folder on their import path.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"


class CheckFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CheckFailed(message)


def recipe(name):
    """The text of the README's code block that follows `<!-- recipe: NAME -->`."""
    match = re.search(r"<!-- recipe: %s -->\n```[a-z]*\n(.*?)\n```" % re.escape(name),
                      README.read_text(), re.S)
    expect(match, "README.md has no recipe %r" % name)
    return match.group(1)


def status_line(padding, model=True):
    """A status line input for session "both" at 37.50 percent, with PADDING bytes of padding:
    a large one makes a program that stops reading early break a pipe."""
    return (b'{"session_id":"both",' + (b'"model":{"id":"m"},' if model else b"") +
            b'"padding":"' + b"x" * padding +
            b'","rate_limits":{"five_hour":{"used_percentage":37.50}}}\n')


def expect_usage(path, name):
    """The usage snapshot at PATH is the one of status_line()."""
    usage = path.read_bytes().decode()
    expect('"sessionId": "both"' in usage and '"used_percentage": 37.50' in usage,
           "%s: usage.json is %r" % (name, usage[:200]))


def run(title, holds, check):
    """Runs CHECK(): prints "TITLE: HOLDS" and returns 0, or prints its failure on standard
    error as "TITLE: MESSAGE" and returns 1."""
    try:
        check()
    except CheckFailed as failure:
        sys.stderr.write("%s: %s\n" % (title, failure))
        return 1
    print("%s: %s" % (title, holds))
    return 0
