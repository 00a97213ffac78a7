#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Packs the files below a folder into a zip that is the same bytes whoever builds it, wherever
and whenever: its entries in sorted order, each dated the release's time in UTC, with mode 755
(a program or a folder) or 644 and no owner, Deflate-compressed as FreeDOS's installer needs.
CMake's own archives record the builder's user and group, the file system's order and the
files' own times."""
import argparse
import os
import pathlib
import stat
import time
import zipfile


def entries(root, listed):
    """The paths to pack, relative to root: those listed (files), or everything below it, each
    folder before what is in it."""
    if listed is not None:
        return sorted(line for line in listed.read_text(encoding="utf-8").splitlines() if line)
    found = []
    for folder, folders, files in os.walk(root):
        relative = pathlib.Path(folder).relative_to(root)
        for name in folders + files:
            found.append((relative / name).as_posix())
    return sorted(found)


def zip_info(name, mode, when):
    info = zipfile.ZipInfo(name, date_time=when)
    info.create_system = 3  # Unix, so that the mode below is read
    if stat.S_ISDIR(mode):
        info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
        info.compress_type = zipfile.ZIP_STORED
    else:
        executable = mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        info.external_attr = (stat.S_IFREG | (0o755 if executable else 0o644)) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, type=pathlib.Path,
                        help="the folder whose contents are packed")
    parser.add_argument("--files-from", type=pathlib.Path,
                        help="pack only these files, one path relative to the root a line")
    parser.add_argument("--prefix", default="",
                        help="a folder that the zip holds everything in")
    parser.add_argument("--time", required=True, type=int,
                        help="the release's time, in seconds since 1970 (SOURCE_DATE_EPOCH)")
    parser.add_argument("--output", required=True, type=pathlib.Path)
    args = parser.parse_args()

    # A zip's times start in 1980 and have no time zone.
    when = time.gmtime(max(args.time, 315532800))[:6]
    temporary = args.output.with_name(args.output.name + ".part")
    prefix = args.prefix.strip("/") + "/" if args.prefix else ""
    with zipfile.ZipFile(temporary, "w") as archive:
        if prefix:
            archive.writestr(zip_info(prefix, stat.S_IFDIR, when), b"")
        for name in entries(args.root, args.files_from):
            path = args.root / name
            mode = path.lstat().st_mode
            if stat.S_ISDIR(mode):
                archive.writestr(zip_info(prefix + name + "/", mode, when), b"")
            else:
                archive.writestr(zip_info(prefix + name, mode, when), path.read_bytes(),
                                 compresslevel=9)
    temporary.replace(args.output)


if __name__ == "__main__":
    main()
