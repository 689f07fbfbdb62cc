#!/usr/bin/env python3
"""Rewrites a .tar.gz or .zip in place so that its bytes depend only on its
members' names, contents and modes: members sorted by name, owned by root
(uid and gid 0), every time set to SOURCE_DATE_EPOCH (0 when unset), no
time or name in the gzip header, no extra fields in the zip entries.

  normalize_archive.py PACKAGE...
"""
import gzip
import io
import os
import sys
import tarfile
import time
import zipfile


def normalize_tar_gz(path, stamp):
    with tarfile.open(path, "r:gz") as source:
        members = []
        for member in source.getmembers():
            data = source.extractfile(member).read() if member.isfile() else None
            members.append((member, data))
    members.sort(key=lambda item: item[0].name)
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w", format=tarfile.GNU_FORMAT) as out:
        for member, data in members:
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.mtime = stamp
            out.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as target:
        with gzip.GzipFile(filename="", mode="wb", fileobj=target, mtime=0, compresslevel=9) as gz:
            gz.write(tar.getvalue())


def normalize_zip(path, stamp):
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    entries.sort(key=lambda item: item[0].filename)
    # A zip entry holds a local date from 1980 on; take the UTC one.
    date = time.gmtime(max(stamp, 315532800))[:6]
    temporary = path + ".tmp"
    with zipfile.ZipFile(temporary, "w") as out:
        for info, data in entries:
            entry = zipfile.ZipInfo(info.filename, date_time=date)
            entry.create_system = 3
            entry.external_attr = info.external_attr
            entry.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
            out.writestr(entry, data, compresslevel=9)
    os.replace(temporary, path)


def main(paths):
    stamp = int(os.environ.get("SOURCE_DATE_EPOCH") or 0)
    for path in paths:
        if path.endswith(".tar.gz"):
            normalize_tar_gz(path, stamp)
        elif path.endswith(".zip"):
            normalize_zip(path, stamp)
        else:
            sys.exit("not a .tar.gz or .zip: " + path)


if __name__ == "__main__":
    main(sys.argv[1:])
