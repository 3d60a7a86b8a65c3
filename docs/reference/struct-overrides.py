#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes a gtk-doc overrides file that declares every public struct of the
# given headers, so that the reference shows the structs with their fields.
#
# gtkdoc-scan only sees "typedef struct _Name {" with the brace on the typedef
# line. The headers keep the GNU layout, with the brace on a line of its own,
# and the scanner skips those structs without a word: their fields would go
# undocumented and unchecked. The declarations are taken from the headers at
# every build, so they cannot drift from them.
#
# Usage: struct-overrides.py OUTPUT HEADER...
import re
import sys

TYPEDEF = re.compile(
    r'^typedef[ \t]+(struct|union)[ \t]+_?\w+\s*\{.*?^\}[ \t]*(\w+)[ \t]*;',
    re.MULTILINE | re.DOTALL)


def main(output, headers):
    entries = []
    for header in headers:
        with open(header, encoding='utf-8') as f:
            text = f.read()
        for m in TYPEDEF.finditer(text):
            kind = m.group(1).upper()
            entries.append('<%s>\n<NAME>%s</NAME>\n%s\n</%s>\n'
                           % (kind, m.group(2), m.group(0), kind))
    with open(output, 'w', encoding='utf-8') as f:
        f.write(''.join(entries))


if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit('usage: struct-overrides.py OUTPUT HEADER...')
    main(sys.argv[1], sys.argv[2:])
