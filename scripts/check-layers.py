#!/usr/bin/env python3
"""Checks that no #include runs against the folders' layers.

Usage: check-layers.py <source root> <folder:below,below> ...

Each argument after the root names a folder and the folders directly below it (the list in
cmake/layers.cmake); a folder may include itself and everything it reaches downwards. Every
.cpp/.h of a listed folder, and of its tests under tests/<folder>/, is read; an include
"<folder>/..." of a folder it may not use is reported as file:line and the exit code is 1.
Operating-system headers (<unistd.h>, <sys/...> and the like) are reported the same way in
the sources of every folder but the operating-system layer's own.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](([A-Za-z0-9_]+)/[^>"]*)')
SYSTEM_INCLUDE = re.compile(
    r'^\s*#\s*include\s*<((sys|arpa|netinet|linux)/[^>]*|(unistd|fcntl|dirent|signal|spawn|pwd|grp|'
    r'poll|netdb|termios|dlfcn|pthread|sched|syslog|utime|glob|fnmatch|wordexp)\.h)>')
# Folders that may call the operating system directly: its layer, the console transfer
# program (it links nothing of ours) and the benchmarks.
SYSTEM_FOLDERS = {'platform', 'transfer', 'office', 'bench'}


def parse_layers(args):
    below = {}
    for arg in args:
        folder, _, rest = arg.partition(':')
        below[folder] = [b for b in rest.split(',') if b]
    for folder, deps in below.items():
        for d in deps:
            if d not in below:
                sys.exit(f'check-layers: {folder} names an unknown folder {d}')
    return below


def reachable(below, folder):
    seen, todo = {folder}, [folder]
    while todo:
        for b in below[todo.pop()]:
            if b not in seen:
                seen.add(b)
                todo.append(b)
    return seen


def sources(root, sub):
    top = os.path.join(root, sub)
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = sorted(d for d in dirnames if d != 'data')
        for name in sorted(filenames):
            if name.endswith(('.cpp', '.h')):
                yield os.path.join(dirpath, name)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    root = sys.argv[1]
    below = parse_layers(sys.argv[2:])
    faults = 0
    checked = 0
    for folder in below:
        allowed = reachable(below, folder)
        for sub in (folder, os.path.join('tests', folder)):
            for path in sources(root, sub):
                checked += 1
                rel = os.path.relpath(path, root)
                own_source = sub == folder and folder not in SYSTEM_FOLDERS
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        s = SYSTEM_INCLUDE.match(line) if own_source else None
                        if s:
                            faults += 1
                            print(f'{rel}:{number}: {folder} may not include <{s.group(1)}>'
                                  f' (the operating system is reached through platform/)')
                            continue
                        m = INCLUDE.match(line)
                        if not m or m.group(2) not in below or m.group(2) in allowed:
                            continue
                        faults += 1
                        print(f'{rel}:{number}: {folder} may not include {m.group(1)}'
                              f' ({folder} may use: {", ".join(sorted(allowed))})')
    if faults:
        print(f'{faults} include(s) against the layers in cmake/layers.cmake')
        return 1
    print(f'{checked} files keep the layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
