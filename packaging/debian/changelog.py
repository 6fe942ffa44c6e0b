#!/usr/bin/python3
"""Writes CHANGELOG.md as a Debian changelog, the form Debian keeps for a
native package: changelog.py CHANGELOG.md OUTPUT "Name <address>"

Each "## <version> (<date>)" becomes an entry dated midnight UTC of that day;
each paragraph or "- " item under it becomes a "  * " item, its lines kept as
they are (so lines of up to 78 columns stay within Debian's 80)."""

import datetime
import email.utils
import re
import sys

HEADING = re.compile(r"^## (\S+) \((\d{4}-\d{2}-\d{2})\)$")


def convert(markdown, maintainer):
    entries = []  # (version, date, [item lines])
    in_item = False
    for line in markdown.splitlines():
        heading = HEADING.match(line)
        if heading:
            entries.append((heading.group(1), heading.group(2), []))
            in_item = False
        elif not entries:
            continue  # the file's own title and introduction
        elif not line.strip():
            in_item = False
        elif line.startswith("- "):
            entries[-1][2].append("  * " + line[2:])
            in_item = True
        elif in_item:
            entries[-1][2].append("    " + line.strip())
        else:
            entries[-1][2].append("  * " + line.strip())
            in_item = True
    if not entries:
        raise SystemExit("no '## <version> (<date>)' entry")
    out = []
    for version, day, items in entries:
        when = datetime.datetime.fromisoformat(day).replace(tzinfo=datetime.timezone.utc)
        out.append(f"gnss-emulator ({version}) unstable; urgency=medium\n\n" + "\n".join(items) +
                   f"\n\n -- {maintainer}  {email.utils.format_datetime(when)}\n")
    return "\n".join(out)


def main():
    source, output, maintainer = sys.argv[1:4]
    with open(source, encoding="utf-8") as f:
        text = convert(f.read(), maintainer)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
