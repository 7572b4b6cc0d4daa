#!/usr/bin/env python3
"""Start-up of the real program: the time from its start to the first frame, on a terminal that
answers the questions asked at the start and on one that answers nothing at all.

  takeover: the first byte of the alternate screen (the terminal is the lock's from there on)
  frame:    the first frame with a window drawn in it (the banner's first line glyph)

Each is the median (and the slowest) of RUNS starts, the program run in a pseudo-terminal in
its build's demo folder. Aim: the first frame within 15 ms on both terminals.

Usage: first_frame.py [--runs N] [path/to/dormilo2]   (default: $DORMILO2_BIN, 20 runs)
"""
import fcntl
import os
import pty
import select
import statistics
import struct
import sys
import termios
import time

import pty_child

# The first bytes of a line or corner glyph in UTF-8 (U+2500-U+257F): a window drawn.
DRAWING = (b'\xe2\x94', b'\xe2\x95')
TAKEOVER = b'\x1b[?1049h'
# What an xterm-like VT220 answers to each question it is asked.
ANSWERS = {
    b'\x1b[c': b'\x1b[?62;22c',
    b'\x1b[?12$p': b'\x1b[?12;2$y',
    b'\x1bP$q q\x1b\\': b'\x1bP1$r2 q\x1b\\',
    b'\x1b[5n': b'\x1b[0n',
}


def one_start(program, folder, answer):
    started = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.environ['TERM'] = 'xterm-256color'
        os.environ['LC_ALL'] = 'C.UTF-8'
        os.execv(program, [program])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 25, 80, 0, 0))
    seen = b''
    takeover = frame = None
    end = started + 10
    try:
        while frame is None and time.monotonic() < end:
            r, _, _ = select.select([fd], [], [], 0.05)
            if not r:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            now = time.monotonic() - started
            old = len(seen)
            seen += data
            if takeover is None and TAKEOVER in seen:
                takeover = now
            if any(d in seen[max(0, old - 2):] for d in DRAWING):
                frame = now
            if answer:
                for question, reply in ANSWERS.items():
                    # Each question once, however the reads split it.
                    if seen.count(question) > seen[:max(0, old - len(question) + 1)].count(question):
                        os.write(fd, reply)
    finally:
        pty_child.stop(pid, fd)
    ms = lambda t: float('nan') if t is None else t * 1000.0
    return ms(takeover), ms(frame)


def main():
    args = sys.argv[1:]
    runs = 20
    while args and args[0].startswith('--'):
        opt = args.pop(0)
        if opt == '--runs':
            runs = int(args.pop(0))
    program = os.path.abspath(args[0] if args else os.environ.get('DORMILO2_BIN', 'build/dev/dormilo2'))
    folder = os.path.join(os.path.dirname(program), 'demo')
    unseen = False
    for answer, name in ((True, 'answering'), (False, 'silent')):
        got = [one_start(program, folder, answer) for _ in range(runs)]
        takeovers = [t for t, _ in got]
        frames = [f for _, f in got]
        print(f'{name:9} terminal: takeover median {statistics.median(takeovers):6.1f} ms '
              f'(slowest {max(takeovers):6.1f}), first frame median '
              f'{statistics.median(frames):6.1f} ms (slowest {max(frames):6.1f}) over {runs} starts  '
              f'[aim: first frame <= 15 ms]')
        unseen = unseen or any(f != f for f in frames)
    # A start that never drew is no figure: the benchmark no longer runs.
    sys.exit(1 if unseen else 0)


if __name__ == '__main__':
    main()
