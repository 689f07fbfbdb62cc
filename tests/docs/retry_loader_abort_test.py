#!/usr/bin/env python3
"""CI's .ci/retry-loader-abort: a wine driver that failed only by wine's loader
aborting is run once more, and named for the summary; any other failure fails
after one run.

  retry_loader_abort_test.py
"""
import os
import pathlib
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
from doc_checks import ROOT, expect, run  # noqa: E402

SCRIPT = ROOT / ".ci" / "retry-loader-abort"
ABORT = ("Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion "
         "`ns != LM_ID_BASE || i == nloaded' failed!")


def test(name, lines):
    return "[ RUN      ] %s\n%s\n[  FAILED  ] %s (12 ms)\n" % (name, "\n".join(lines), name)


PASSED = "[ RUN      ] A.Ok\n[       OK ] A.Ok (1 ms)\n[  PASSED  ] 1 test.\n"
ABORTED = PASSED + test("B.Hook", [ABORT, "Expected: 0, actual: 127"])
OTHER = PASSED + test("B.Hook", ["Expected: 0, actual: 1"])

# (case, the logs and statuses of the driver's runs, the status, runs made, noted)
CASES = [
    ("passes at once", [(PASSED, 0)], 0, 1, False),
    ("the loader aborted, then passes", [(ABORTED, 1), (PASSED, 0)], 0, 2, True),
    ("the loader aborted twice", [(ABORTED, 1), (ABORTED, 1)], 1, 2, True),
    ("another failure", [(OTHER, 1), (PASSED, 0)], 1, 1, False),
    ("the loader aborted beside another failure",
     [(ABORTED + test("C.Other", ["Expected: 0, actual: 1"]), 1), (PASSED, 0)], 1, 1, False),
    ("a driver that died without a failed test", [(ABORT + "\n", 127), (PASSED, 0)], 127, 1,
     False),
]


def check():
    with tempfile.TemporaryDirectory() as scratch:
        for name, runs, status, made, noted in CASES:
            folder = pathlib.Path(tempfile.mkdtemp(dir=scratch))
            for i, (log, code) in enumerate(runs):
                (folder / ("log%d" % i)).write_text(log)
                (folder / ("status%d" % i)).write_text(str(code))
            driver = folder / "driver"
            driver.write_text('#!/bin/sh\nn=$(cat count 2>/dev/null || echo 0)\n'
                              'echo $((n + 1)) >count\ncat log$n\nexit $(cat status$n)\n')
            driver.chmod(0o755)
            notes = folder / "notes"
            done = subprocess.run([str(SCRIPT), "windows_e2e", str(driver)], cwd=folder,
                                  capture_output=True, text=True, timeout=60,
                                  env=dict(os.environ, LANTERNFLY_CI_NOTES=str(notes)))
            expect(done.returncode == status, "%s: status %d, not %d: %s" %
                   (name, done.returncode, status, done.stdout))
            expect(int((folder / "count").read_text()) == made, "%s: not %d runs" % (name, made))
            said = notes.read_text() if notes.exists() else ""
            expect((said == "windows_e2e: run again after wine's loader aborted (dl-fini.c)\n")
                   == noted, "%s: the summary's note is %r" % (name, said))
            expect(runs[0][0] in done.stdout, "%s: the first run's log was not shown" % name)


if __name__ == "__main__":
    sys.exit(run("retry-loader-abort check", "the re-run rule holds", check))
