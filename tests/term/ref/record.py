#!/usr/bin/env python3
"""Records what a program writes to an 80x24 xterm-256color pty, for the replay tests.

    python3 tests/term/ref/record.py <case> <keys-script> -- <command...>

The keys script is a list of steps separated by '|': text to type (with \\r, \\x1b escapes)
or 'sleep:<seconds>'. The bytes land in tests/term/ref/<case>/output.bin; the snapshot is made
by running term_tests with VANTLE_UPDATE_SNAPSHOTS=1.

htop lists only its own processes, so that no other command line of the machine is recorded:

    python3 tests/term/ref/record.py htop 'sleep:2|t|sleep:1.5|t|sleep:1.5|M|sleep:1.5' -- \
        sh -c 'sleep 20 & a=$!; sleep 20 & b=$!; HOME=$(mktemp -d) exec htop -p $$,$a,$b'
"""
import fcntl, os, pty, select, struct, sys, termios, time

def main():
    case, keys = sys.argv[1], sys.argv[2]
    command = sys.argv[sys.argv.index('--') + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ['TERM'] = 'xterm-256color'
        os.environ['LANG'] = 'C.UTF-8'
        os.environ['COLUMNS'], os.environ['LINES'] = '80', '24'
        os.execvp(command[0], command)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))
    out = bytearray()

    def pump(seconds):
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                out.extend(data)
        return True

    pump(1.0)
    for step in keys.split('|'):
        if step.startswith('sleep:'):
            pump(float(step[6:]))
        elif step:
            os.write(fd, step.encode().decode('unicode_escape').encode('latin-1'))
            pump(0.3)
    pump(1.0)
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), case)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'output.bin'), 'wb') as f:
        f.write(out)
    print(case, len(out), 'bytes')

main()
