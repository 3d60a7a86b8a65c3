#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""sev-tool's commands and options against every place that names them.

The command table in tools/sev-tool.c names each command with its options;
`sev-tool --help` and `sev-tool COMMAND --help` are made from it, and this
test reads the table from them. The manual page (its SYNOPSIS, its COMMANDS
with the options of each, and the options of sev-tool itself), the bash
completion (run in bash: the words it offers, and whether it takes the word
after an option as the option's value) and the README's block of commands
must name the same commands and options, no more and no fewer: every name
of an option, or in a synopsis (the manual's and the README's) one of its
names at least. TAP output, one test for each place and command.

Usage: check-tool-table.py SEV_TOOL MANPAGE COMPLETION README
MESON_EXE_WRAPPER, set by meson on a cross build, runs the tool.
"""
import os
import re
import shlex
import subprocess
import sys
import tempfile

tool, manpage, completion, readme = sys.argv[1:5]
completion = os.path.abspath(completion)
wrapper = shlex.split(os.environ.get("MESON_EXE_WRAPPER", ""))
env = dict(os.environ, LC_ALL="C")
HELP = {"--help", "-h"}  # GOption's own, on every command
OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z-]*)")

count = 0
failed = 0


def check(name, got, expected):
    global count, failed
    count += 1
    if got == expected:
        print(f"ok {count} - {name}")
        return
    failed += 1
    print(f"not ok {count} - {name}")
    if isinstance(got, set) and isinstance(expected, set):
        if expected - got:
            print(f"# missing: {' '.join(sorted(expected - got))}")
        if got - expected:
            print(f"# not in the command table: {' '.join(sorted(got - expected))}")
    elif isinstance(got, tuple):
        missing, stray = got
        if missing:
            print(f"# missing: {' '.join('/'.join(sorted(g)) for g in missing)}")
        if stray:
            print(f"# not in the command table: {' '.join(sorted(stray))}")
    else:
        print(f"# got {got!r}, expected {expected!r}")


def check_forms(name, found, groups):
    """Each option (a group of its short and long names) is named by one of
    its names at least, and nothing else is named."""
    missing = [group for group in groups if not group & found]
    stray = found - set().union(*groups)
    check(name, (missing, stray), ([], set()))


def run_tool(*args):
    result = subprocess.run(wrapper + [tool, *args], capture_output=True, text=True, env=env)
    if result.returncode != 0:
        sys.exit(f"Bail out! sev-tool {' '.join(args)}: status {result.returncode}")
    return result.stdout


def section(text, title):
    """The indented lines after the line TITLE, up to a blank line."""
    lines = text.splitlines()
    start = lines.index(title) + 1
    block = []
    for line in lines[start:]:
        if not line.strip():
            break
        block.append(line)
    return block


def option_groups(lines):
    """The options of help lines ("  -o, --output=OUT   Write..."), each as
    the set of its names, and the names that take a value."""
    groups, valued = [], set()
    for line in lines:
        field = re.split(r"\s{2,}", line.strip())[0]
        parts = [part.partition("=") for part in field.split(", ")]
        group = {name for name, _, _ in parts}
        groups.append(group)
        # GOption names the value after the long name only: "-o, --output=OUT"
        if any(value for _, _, value in parts):
            valued |= group
    return groups, valued


# The command table, through --help.
top_help = run_tool("--help")
commands = [line.split()[0] for line in section(top_help, "Commands:")]
top_groups, _ = option_groups(section(top_help, "Options:"))
top_options = set().union(*top_groups)
groups = {}  # command -> its options, each the set of its names
options = {}  # command -> the names of its options
valued = set()  # (command, option) that take a value
for command in commands:
    groups[command], takes = option_groups(
        section(run_tool(command, "--help"), "Application Options:"))
    options[command] = set().union(*groups[command])
    valued |= {(command, name) for name in takes}
check("the command table has commands", len(commands) > 0, True)

# The manual page.
with open(manpage, encoding="utf-8") as f:
    # hyphens as they print, without font changes and zero-width marks
    roff = re.sub(r"\\f[BIRP]|\\&", "", f.read().replace("\\-", "-")).splitlines()


def man_section(title):
    start = roff.index(title) + 1
    end = next((i for i in range(start, len(roff)) if roff[i].startswith(".SH")), len(roff))
    return roff[start:end]


synopsis_options = {}
synopsis_top = set()
current = None
for line in man_section(".SH SYNOPSIS"):
    if line.startswith(".SY"):
        words = line[3:].replace('"', " ").split()
        current = words[1] if len(words) > 1 else ""
        synopsis_options.setdefault(current, set())
    elif line.startswith(".YS"):
        current = None
    elif current is not None:
        found = set(OPTION.findall(line))
        if current == "":
            synopsis_top |= found
        else:
            synopsis_options[current] |= found
check("man SYNOPSIS: the commands", set(synopsis_options) - {""}, set(commands))
for command in commands:
    check_forms(f"man SYNOPSIS: the options of {command}",
                synopsis_options.get(command, set()), groups[command])
check("man SYNOPSIS: the options of sev-tool itself", synopsis_top, top_options)

command_options = {}
depth = 0
after_tp = False
current = None
for line in man_section(".SH COMMANDS"):
    if line.startswith(".RS"):
        depth += 1
    elif line.startswith(".RE"):
        depth -= 1
    elif line.startswith(".TP"):
        after_tp = True
        continue
    elif after_tp and depth == 0:
        current = line.split(None, 1)[1].strip('"').split()[0].strip('"')
        command_options[current] = set()
    elif after_tp and depth == 1 and current is not None:
        command_options[current] |= set(OPTION.findall(line))
    after_tp = False
check("man COMMANDS: the commands", set(command_options), set(commands))
for command in commands:
    check(f"man COMMANDS: the options of {command}",
          command_options.get(command, set()), options[command])

described_top = set()
description = man_section(".SH DESCRIPTION")
in_options = False
for i, line in enumerate(description):
    if line.startswith(".SS"):
        in_options = line == ".SS Options"
    elif in_options and line.startswith(".TP") and i + 1 < len(description):
        described_top |= set(OPTION.findall(description[i + 1]))
check("man DESCRIPTION: the options of sev-tool itself", described_top, top_options)

# The bash completion, in an empty folder: file names would be offered in
# its place.
work = tempfile.mkdtemp()


def complete(*words):
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              '_sev_tool; printf "%s\\n" "${COMPREPLY[@]}"')
    result = subprocess.run(["bash", "-c", script, "bash", completion, "sev-tool", *words],
                            capture_output=True, text=True, cwd=work, check=True)
    return set(result.stdout.split())


offered = complete("")
check("completion: the commands", {w for w in offered if not w.startswith("-")} - {"help"},
      set(commands))
check("completion: the options of sev-tool itself",
      {w for w in offered if w.startswith("-")}, top_options)
for command in commands:
    check(f"completion: the options of {command}", complete(command, "-") - HELP,
          options[command])
    # after an option with a value, the next word is that value: no options
    takes = {name for name in options[command] if complete(command, name, "-") == set()}
    check(f"completion: the options of {command} that take a value", takes,
          {name for (c, name) in valued if c == command})
os.rmdir(work)

# The README's block of commands, in its section on sev-tool.
with open(readme, encoding="utf-8") as f:
    text = f.read()
block = text.split("\n## sev-tool\n", 1)[1].split("```", 2)[1].splitlines()[1:]
readme_options = {}
readme_top = set()
for line in block:
    words = line.split()
    synopsis = re.split(r"\s{3,}", line)[0]
    if len(words) > 1 and not words[1].startswith(("-", "[")):
        readme_options[words[1]] = set(OPTION.findall(synopsis))
    else:
        readme_top |= set(OPTION.findall(synopsis))
check("README: the commands", set(readme_options), set(commands))
for command in commands:
    check_forms(f"README: the options of {command}", readme_options.get(command, set()),
                groups[command])
check_forms("README: the options of sev-tool itself", readme_top, top_groups)

print(f"1..{count}")
sys.exit(1 if failed else 0)
