#!/usr/bin/env python3
"""Checks that every relative link of an installed README leads to a file
that is installed. Usage: installed_links.py INSTALLED_README"""
import pathlib
import re
import sys


def main():
    readme = pathlib.Path(sys.argv[1])
    text = readme.read_text()
    broken = []
    for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            continue  # a URL
        if not (readme.parent / target).exists():
            broken.append(target)
    if broken:
        sys.stderr.write("%s links to what is not installed: %s\n" % (readme, ", ".join(broken)))
        return 1
    print("%s: every link leads to an installed file" % readme)
    return 0


if __name__ == "__main__":
    sys.exit(main())
