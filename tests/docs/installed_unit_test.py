#!/usr/bin/env python3
"""Installs the build below a temporary ~/.local, as a user without root
would, and checks the alerts' user unit there with systemd-analyze verify,
with no MANPATH set: what the unit names must be found from that prefix.

  installed_unit_test.py --cmake CMAKE --build BUILD_DIR
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

UNIT = "lanternfly-sessions-notify.service"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    options = parser.parse_args()
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("systemd-analyze is not installed: the unit cannot be verified here")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        home = pathlib.Path(scratch) / "home"
        prefix = home / ".local"
        env = {key: value for key, value in os.environ.items()
               if key not in ("MANPATH", "DESTDIR")}
        subprocess.run([options.cmake, "--install", options.build, "--prefix", str(prefix)],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        unit = prefix / "share" / "systemd" / "user" / UNIT
        text = unit.read_text()
        env["HOME"] = str(home)
        done = subprocess.run([analyze, "verify", str(unit)], env=env, capture_output=True,
                              text=True, timeout=120)
        if done.returncode != 0 or done.stderr.strip():
            print("systemd-analyze verify %s failed (%d):\n%s%s" %
                  (unit, done.returncode, done.stdout, done.stderr))
            return 1
        # Every file the unit documents itself with is installed.
        for url in re.findall(r"^Documentation=(.*)$", text, re.M):
            for link in url.split():
                if link.startswith("file://"):
                    path = pathlib.Path(link[len("file://"):].replace("%%", "%"))
                    if not path.is_file():
                        print("the unit's documentation %s is not installed" % link)
                        return 1
        print("the unit installed below %s verifies" % prefix)
        return 0


if __name__ == "__main__":
    sys.exit(main())
