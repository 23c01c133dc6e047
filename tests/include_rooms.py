#!/usr/bin/env python3
"""The interface's rooms include one way only: down.

Each folder under src/ui is a room with a height; a file may include from its own room and from
lower ones, never from a room of its height or above. Fails with every include that breaks it.

    python3 tests/include_rooms.py [src/ui]
"""
import pathlib
import re
import sys

# Height of each room: the theme and texts at the bottom, the shared widgets, the terminal view,
# the pages and the session's state and wiring, the feature panels over a session, the host
# list and the side panel that composes panels, and on top the workspace that composes them all.
HEIGHTS = {
    "theme": 0, "i18n": 0,
    "common": 1,
    "term": 2,
    "ai": 3, "settings": 3, "market": 3, "session": 3,
    "notes": 4, "account": 4, "commands": 4, "sftp": 4, "tunnels": 4,
    "hosts": 5,
    "monitor": 6, "shell": 6,
    "workspace": 7,
}
# Includes that still go the other way, each to be untied; none today.
KNOWN: set = set()
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/[^"]+"', re.M)


def main() -> int:
    ui = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                      pathlib.Path(__file__).resolve().parent.parent / "src" / "ui")
    rooms = sorted(p.name for p in ui.iterdir() if p.is_dir())
    problems = [f"room {room} has no height in {__file__}" for room in rooms if room not in HEIGHTS]
    for room in rooms:
        for source in sorted((ui / room).rglob("*")):
            if source.suffix not in (".h", ".cpp"):
                continue
            for line, match in enumerate(INCLUDE.finditer(source.read_text(errors="replace"))):
                target = match.group(1)
                path = match.group(0).split('"')[1]
                # An include that names a file of another layer (core's monitor/, sftp/) is none
                # of the interface's rooms.
                if target == room or target not in HEIGHTS or not (ui / path).exists():
                    continue
                if HEIGHTS[target] >= HEIGHTS[room] and (room, target) not in KNOWN:
                    problems.append(f"{source.relative_to(ui)} includes {path}: {target} is not "
                                    f"below {room}")
    for problem in problems:
        print(problem)
    print(f"{len(problems)} includes against the rooms' order")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
