#!/usr/bin/python3
"""Writes a zip the same way every time: make-zip.py OUTPUT NAME=FILE...

The members are sorted by name, each stamped with SOURCE_DATE_EPOCH (the
commit's time; zip keeps local time in two-second steps from 1980, read here
as UTC) and stored with fixed attributes, so that the same files give the same
bytes on any machine and in any build folder."""

import os
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01, the earliest time a zip can hold


def main():
    output, members = sys.argv[1], sys.argv[2:]
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", ZIP_EPOCH)), ZIP_EPOCH)
    stamp = time.gmtime(epoch)[:6]
    pairs = sorted(member.split("=", 1) for member in members)
    partial = output + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, path in pairs:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS: attributes as Windows reads them
            info.external_attr = 0x20  # the archive attribute only
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
