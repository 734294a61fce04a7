#!/usr/bin/env python3
"""Checks that includes between the source folders point one way.

app -> window -> shell -> lg, samsung, print, update -> lan -> platform, lib,
with no exceptions. LG and Samsung know nothing of each other, not even
through a header of another folder.
"""
import pathlib
import re
import sys

SRC = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# What each folder may include besides itself.
ALLOWED = {
    "lib": set(),
    "platform": {"lib"},
    "lan": {"lib", "platform"},
    "lg": {"lib", "platform", "lan"},
    "samsung": {"lib", "platform", "lan"},
    "print": {"lib", "platform", "lan"},
    "update": {"lib", "platform", "lan"},
    "shell": {"lib", "platform", "lan", "lg", "samsung", "print", "update"},
    "window": {"lib", "platform", "lan", "lg", "samsung", "print", "update", "shell"},
    "app": {"lib", "platform", "lan", "lg", "samsung", "print", "update", "shell", "window"},
}


def folder(path):
    return path.split("/", 1)[0]


def main():
    sources = {
        p.relative_to(SRC).as_posix(): INCLUDE.findall(p.read_text(encoding="utf-8"))
        for p in SRC.rglob("*")
        if p.suffix in (".hpp", ".cpp")
    }
    faults = []
    for name, includes in sorted(sources.items()):
        own = folder(name)
        allowed = ALLOWED[own] | {own}
        for inc in includes:
            if inc not in sources and not inc.endswith(".h"):
                faults.append(f"{name}: includes {inc}, which is not a source of ours")
            elif inc in sources and folder(inc) not in allowed:
                faults.append(f"{name}: includes {inc}")

    def reach(name, seen):
        for inc in sources.get(name, []):
            if inc in sources and inc not in seen:
                seen.add(inc)
                reach(inc, seen)
        return seen

    for name in sorted(sources):
        own = folder(name)
        other = {"lg": "samsung", "samsung": "lg"}.get(own)
        if other:
            for inc in sorted(reach(name, set())):
                if folder(inc) == other:
                    faults.append(f"{name}: reaches {inc}")
    for fault in faults:
        print(fault)
    print(f"{len(sources)} files, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
