#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The counts the documentation states about the interface, against the code.

- The README's sentence on the exports: the total and the functions of each
  symbol version, as `readelf --dyn-syms` shows them in the built library
  (every version node named, none more).
- Every "N (known) (property) prefixes" in the README, the public headers'
  prose, the API reference's pages, bench/README.md and tools/README.md: the
  entries of src/sev-vevent-prefixes.def.
- The README's table of options: the options of meson_options.txt, each
  with its default.
- The README's "N packages built from debian/" and its "N families" of the
  interface: the packages of debian/control and the families the README
  then shows.

The texts are read with their comment stars and line breaks taken out, so
a count may be wrapped anywhere. TAP output, one test for each place.

Usage: check-numbers.py SOURCE_ROOT LIBRARY
READELF names the readelf to use (the cross one on a cross build).
"""
import glob
import os
import re
import subprocess
import sys

root, library = sys.argv[1:3]
readelf = os.environ.get("READELF", "readelf")
WORDS = {w: n for n, w in enumerate(
    "zero one two three four five six seven eight nine ten eleven twelve".split())}

results = []


def check(name, ok, detail=""):
    results.append((ok, name + (f": {detail}" if detail else "")))


def read(path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def prose(text):
    """The text without C comment stars, its white space made single."""
    text = re.sub(r"(?m)^\s*/?\*+/?", " ", text)
    return re.sub(r"\s+", " ", text)


def number(word):
    return int(word) if word.isdigit() else WORDS.get(word.lower())


# The exports, by symbol version.
dynsyms = subprocess.run([readelf, "--dyn-syms", "-W", library], check=True,
                         capture_output=True, text=True).stdout
per_node = {}
for line in dynsyms.splitlines():
    fields = line.split()
    if len(fields) >= 8 and fields[3] == "FUNC" and fields[6] != "UND" and "@@" in fields[7]:
        node = fields[7].split("@@")[1]
        per_node[node] = per_node.get(node, 0) + 1
readme = prose(read("README.md"))
total = re.search(r"`libsev\.so\.1` exports (\w+) functions", readme)
check("README: the exports in all", total is not None and number(total.group(1)) == sum(per_node.values()),
      f"says {total.group(1) if total else 'nothing'}, readelf shows {sum(per_node.values())}")
stated = {}
if total:
    sentence = readme[total.start():readme.index("nothing else", total.start())]
    stated = {node: number(n) for n, node in re.findall(r"(\w+) with `(SEV_[0-9.]+)`", sentence)}
check("README: the exports of each symbol version", stated == per_node,
      f"says {sorted(stated.items())}, readelf shows {sorted(per_node.items())}")

# The VEVENT prefixes.
prefixes = len(re.findall(r"(?m)^SEV_VEVENT_PREFIX \(", read("src/sev-vevent-prefixes.def")))
places = ["README.md", "bench/README.md", "tools/README.md"]
places += sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "include/sev/*.h*")))
places += sorted(os.path.relpath(p, root)
                 for p in glob.glob(os.path.join(root, "docs/reference/*.xml")))
seen = 0
for place in places:
    for n in re.findall(r"\b(\w+) (?:known )?(?:property )?prefixes\b", prose(read(place))):
        if number(n) is None:
            continue
        seen += 1
        check(f"{place}: {n} prefixes", number(n) == prefixes,
              f"src/sev-vevent-prefixes.def has {prefixes}")
check("the prefixes are counted somewhere", seen > 0)

# The options.
options = dict(re.findall(
    r"option\('(\w+)',[^)]*?value: '?(\w+)'?", re.sub(r"\s+", " ", read("meson_options.txt"))))
table = dict(re.findall(r"(?m)^\| `-D(\w+)=[^`]*` \| (\w+) \|", read("README.md")))
check("README: the table of options", table == options,
      f"the table has {sorted(table.items())}, meson_options.txt {sorted(options.items())}")

# The packages and the families.
packages = re.findall(r"(?m)^Package: (\S+)", read("debian/control"))
said = re.search(r"comes as (\w+) packages built from `debian/`", readme)
check("README: the Debian packages", said is not None and number(said.group(1)) == len(packages),
      f"says {said.group(1) if said else 'nothing'}, debian/control has {len(packages)}")
families = re.search(r"The (\w+) families, with one short example each:", readme)
shown = len(re.findall(r"(?m)^\*\*[A-Z][\w ]+\*\* \(`sev-[a-z-]+\.h`\)", read("README.md")))
check("README: the families of the interface",
      families is not None and number(families.group(1)) == shown,
      f"says {families.group(1) if families else 'nothing'}, shows {shown}")

print(f"1..{len(results)}")
for n, (ok, name) in enumerate(results, 1):
    print(f"{'ok' if ok else 'not ok'} {n} - {name}")
sys.exit(0 if all(ok for ok, _ in results) else 1)
