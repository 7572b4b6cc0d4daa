#!/usr/bin/env python3
"""Instructions a whole process spends per frame on a terminal of 80 x 25 (xterm-256color),
counted by callgrind: the program runs in a pseudo-terminal, under callgrind, for a short run
and for a long one, and is ended by SIGTERM; the figure is the difference in instructions over
the difference in frames, so that start-up and the end do not count. A frame is a call of the
function named by --frame (for dormilo2 ScreenWriter::Draw, for a curses program doupdate).

Usage: frame_instructions.py [--short S] [--long S] [--frame FUNCTION] [--size RxC]
                             [--key K] [--demo] -- PROGRAM [ARGS...]
  --key K: typed whenever the program has sent nothing for 0.3 s (dormilo2 cuts a hold short)
  --demo: run in the folder `demo` beside PROGRAM (dormilo2's build has its password there)
Prints "instructions per frame N (frames F, instructions I)" and exits non-zero when no frame
was drawn in the difference.
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import tempfile
import termios
import time


def run_once(argv, seconds, rows, cols, folder, out_file, key=None):
    pid, fd = pty.fork()
    if pid == 0:
        if folder:
            os.chdir(folder)
        os.environ['TERM'] = 'xterm-256color'
        os.environ['LC_ALL'] = 'C.UTF-8'
        vg = ['valgrind', '--tool=callgrind', f'--callgrind-out-file={out_file}']
        os.execvp(vg[0], vg + argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', rows, cols, 0, 0))
    end = time.monotonic() + seconds
    answered = False
    last = time.monotonic()
    while time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if not r:
            # A program that holds its picture still is moved on by a key.
            if key is not None and time.monotonic() - last > 0.3:
                os.write(fd, key)
                last = time.monotonic()
            continue
        last = time.monotonic()
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        # The device attributes a terminal answers with, so that nobody waits for them.
        if not answered and b'\x1b[c' in data:
            os.write(fd, b'\x1b[?62;22c')
            answered = True
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            break
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                os.read(fd, 65536)
            except OSError:
                pass
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    os.close(fd)


def read_counts(path, frame):
    """Total instructions, and the calls of every function whose name `frame` (a regular expression) matches."""
    names = {}
    total = None
    calls = 0
    target = ''
    name_re = re.compile(r'^c?fn=\((\d+)\)(?: (.*))?$')
    with open(path) as f:
        for line in f:
            m = name_re.match(line.rstrip('\n'))
            if m:
                if m.group(2) is not None:
                    names[m.group(1)] = m.group(2)
                if line.startswith('cfn='):
                    target = names.get(m.group(1), '')
                continue
            if line.startswith("calls=") and re.search(frame, target):
                calls += int(line.split('=')[1].split()[0])
            elif line.startswith(('summary:', 'totals:')) and total is None:
                total = int(line.split()[1])
    return total or 0, calls


def main():
    args = sys.argv[1:]
    short, long_, frame, rows, cols, demo, key = 4.0, 8.0, r"ScreenWriter::Draw\(", 25, 80, False, None
    while args and args[0] != '--':
        opt = args.pop(0)
        if opt == '--short':
            short = float(args.pop(0))
        elif opt == '--long':
            long_ = float(args.pop(0))
        elif opt == '--frame':
            frame = args.pop(0)
        elif opt == '--size':
            rows, cols = (int(v) for v in args.pop(0).lower().split('x'))
        elif opt == '--key':
            key = args.pop(0).encode()
        elif opt == '--demo':
            demo = True
        else:
            sys.exit(f'unknown option {opt}')
    argv = args[1:]
    if not argv:
        sys.exit(__doc__)
    folder = os.path.join(os.path.dirname(os.path.abspath(argv[0])), 'demo') if demo else None
    if demo:
        argv[0] = os.path.abspath(argv[0])
    figures = []
    with tempfile.TemporaryDirectory() as work:
        for i, seconds in enumerate((short, long_)):
            out = os.path.join(work, f'out.{i}')
            run_once(argv, seconds, rows, cols, folder, out, key)
            figures.append(read_counts(out, frame))
    (i0, f0), (i1, f1) = figures
    if f1 <= f0:
        print(f'no frame drawn between {short} s and {long_} s (frames {f0}, {f1})', file=sys.stderr)
        sys.exit(1)
    print(f'instructions per frame {(i1 - i0) / (f1 - f0):.0f} '
          f'(frames {f1 - f0}, instructions {i1 - i0})')


if __name__ == '__main__':
    main()
