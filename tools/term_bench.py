#!/usr/bin/env python3
"""Figures of the real program on a terminal, run in a pseudo-terminal:

  hold:    CPU time and wakeups (context switches) of the process over 10 seconds of a hold.
           Aim: at most 2 ms of CPU and at most 1 wakeup a second.
  latency: time from a key's arrival to the first byte of the collapse it starts, for a
           letter and for Escape. Aim: under one frame (17 ms) beyond the Escape timeout.
  memory:  peak resident memory (VmHWM) and private memory. Aim: at most 4 MiB; the private
           memory the same within 10 % whatever the terminal's size.
  frames:  CPU per animation frame over four collapse-pause-explode cycles (a frame is one read
           of the program's output). Aim: the same within 10 % whatever the terminal's size.
  start:   time from the start to the first frame of the banner, with a terminal that answers
           the start-up queries and with one that never does. Aim: the same.
  syscalls (--strace): system calls per frame of the banner's explode, the program run under
           strace from its start. Aim: at most two (the wait and one write).
  flood (--flood SECONDS): CPU time of the program while three other processes send it
           SIGWINCH as fast as they can for that long, during a hold, and in the second after.
           Aim: a small part of the flood's length, and nothing once it stops.

Usage: term_bench.py [--size ROWSxCOLS] [--strace] [--flood SECONDS] [path/to/dormilo2]
       (default: $DORMILO2_BIN, run in its build's demo/; size 25x80)
"""
import os
import pty
import re
import select
import shutil
import struct
import sys
import tempfile
import termios
import fcntl
import time

# The first bytes of a line or corner glyph in UTF-8 (U+2500-U+25FF): the first window drawn.
DRAWING = (b'\xe2\x94', b'\xe2\x95', b'\xe2\x96')

def proc_cpu_ms(pid):
    # schedstat counts the time on a CPU in nanoseconds, where stat only has clock ticks.
    with open(f'/proc/{pid}/schedstat') as f:
        return int(f.read().split()[0]) / 1e6


def proc_status(pid, key):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith(key + ':'):
                return int(line.split()[1])
    return 0


def wakeups(pid):
    return proc_status(pid, 'voluntary_ctxt_switches') + proc_status(pid, 'nonvoluntary_ctxt_switches')


class Run:
    def __init__(self, program, folder, rows=25, cols=80, answer=True, wrapper=()):
        self.answer = answer
        self.started = time.monotonic()
        self.first_frame = None
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.environ['TERM'] = 'xterm-256color'
            os.environ['LC_ALL'] = 'C.UTF-8'
            argv = list(wrapper) + [program]
            os.execv(argv[0], argv)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack('HHHH', rows, cols, 0, 0))

    def read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return b''
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return b''
        if self.first_frame is None and any(d in data for d in DRAWING):
            self.first_frame = time.monotonic() - self.started
        if self.answer and b'\x1b[c' in data:
            os.write(self.fd, b'\x1b[?62;22c')  # the device attributes a terminal answers with
        return data

    def quiet(self, seconds, limit=90.0):
        """Reads until nothing has come for `seconds`."""
        end = time.monotonic() + limit
        last = time.monotonic()
        while time.monotonic() < end:
            if self.read(0.02):
                last = time.monotonic()
            elif time.monotonic() - last >= seconds:
                return True
        return False

    def first_byte_after(self, key):
        os.write(self.fd, key)
        sent = time.monotonic()
        while time.monotonic() - sent < 5:
            r, _, _ = select.select([self.fd], [], [], 1)
            if r:
                arrived = time.monotonic()
                self.read(0)
                return (arrived - sent) * 1000.0
        return float('nan')

    def close(self):
        # The whole process group (the program and a strace in front of it); the terminal is
        # read on meanwhile, so that a program blocked in a write can take the signal.
        try:
            os.killpg(self.pid, 15)
        except OSError:
            pass
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                pid, _ = os.waitpid(self.pid, os.WNOHANG)
            except OSError:
                break
            if pid == self.pid:
                break
            self.read(0.05)
        else:
            os.killpg(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def private_kib(pid):
    private = 0
    with open(f'/proc/{pid}/smaps_rollup') as f:
        for line in f:
            if line.startswith(('Private_Clean:', 'Private_Dirty:')):
                private += int(line.split()[1])
    return private


def time_to_first_frame(program, folder, rows, cols, answer):
    run = Run(program, folder, rows, cols, answer)
    try:
        end = time.monotonic() + 10
        while run.first_frame is None and time.monotonic() < end:
            run.read(0.05)
        return (run.first_frame or float('nan')) * 1000.0
    finally:
        run.close()


def syscalls_per_frame(program, folder, rows, cols):
    """The banner's explode under strace: every system call between its first and last frame,
    per frame (a frame is a write to the terminal)."""
    if shutil.which('strace') is None:
        return None
    log = tempfile.NamedTemporaryFile(prefix='term_bench_', suffix='.strace', delete=False).name
    run = Run(program, folder, rows, cols, wrapper=('/usr/bin/strace', '-f', '-qq', '-y', '-s', '65536', '-ttt', '-o', log))
    try:
        run.quiet(0.5)  # the banner's explode, then its hold
    finally:
        run.close()
    calls = []
    with open(log) as f:
        for line in f:
            m = re.match(r'\d+\s+(\d+\.\d+) (\w+)\((.*)', line)
            if m:
                calls.append((float(m.group(1)), m.group(2), m.group(3)))
    os.unlink(log)
    # Frames: writes to the terminal (strace -y names the file behind each descriptor).
    # Only writes that draw lines count: the set-up before the first frame is no animation.
    frames = [i for i, (t, name, args) in enumerate(calls)
              if name == 'write' and re.match(r'\d+</dev/(pts/\d+|tty\w*)>', args)
              and ('\\342\\224' in args or '\\342\\225' in args)]
    if len(frames) < 3:
        return None
    # The explode: the longest run of frames less than 100 ms apart.
    best, run_start = (0, 0), 0
    for k in range(1, len(frames) + 1):
        if k == len(frames) or calls[frames[k]][0] - calls[frames[k - 1]][0] > 0.1:
            if k - run_start > best[1] - best[0]:
                best = (run_start, k)
            run_start = k
    first, last = frames[best[0]], frames[best[1] - 1]
    n = best[1] - best[0] - 1
    if n <= 0:
        return None
    names = {}
    for t, name, args in calls[first + 1:last + 1]:
        names[name] = names.get(name, 0) + 1
    return (last - first) / n, n, names


def resize_flood(program, folder, rows, cols, seconds):
    run = Run(program, folder, rows, cols)
    try:
        run.quiet(0.5)  # the banner held
        counts = []
        senders = []
        for _ in range(3):
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(r)
                sent, end = 0, time.monotonic() + seconds
                while time.monotonic() < end:
                    for _ in range(1000):
                        os.kill(run.pid, 28)  # SIGWINCH
                    sent += 1000
                os.write(w, str(sent).encode())
                os._exit(0)
            os.close(w)
            senders.append((pid, r))
        cpu0, t0 = proc_cpu_ms(run.pid), time.monotonic()
        while time.monotonic() - t0 < seconds:
            run.read(0.05)
        for pid, r in senders:
            os.waitpid(pid, 0)
            counts.append(int(os.read(r, 64) or b'0'))
            os.close(r)
        cpu1, t1 = proc_cpu_ms(run.pid), time.monotonic()
        while time.monotonic() - t1 < 1:
            run.read(0.05)
        cpu2 = proc_cpu_ms(run.pid)
        print(f'flood: {sum(counts) / 1e6:.1f} million SIGWINCH in {t1 - t0:.1f} s took '
              f'{(cpu1 - cpu0) / 1000:.2f} s of the program\'s CPU, then {cpu2 - cpu1:.1f} ms in '
              f'the second after  [aim: a small part of the flood, ~0 after]')
    finally:
        run.close()


def main():
    args = sys.argv[1:]
    rows, cols, use_strace, flood = 25, 80, False, 0.0
    while args and args[0].startswith('--'):
        opt = args.pop(0)
        if opt == '--size':
            rows, cols = (int(v) for v in args.pop(0).lower().split('x'))
        elif opt == '--strace':
            use_strace = True
        elif opt == '--flood':
            flood = float(args.pop(0))
    program = os.path.abspath(args[0] if args else os.environ.get('DORMILO2_BIN', 'build/dormilo2'))
    folder = os.path.join(os.path.dirname(os.path.abspath(program)), 'demo')
    if flood > 0:
        resize_flood(program, folder, rows, cols, flood)
        return
    print(f'terminal: {rows} rows x {cols} columns')
    answered = time_to_first_frame(program, folder, rows, cols, True)
    silent = time_to_first_frame(program, folder, rows, cols, False)
    print(f'start: first frame after {answered:.1f} ms with a terminal that answers, '
          f'{silent:.1f} ms with one that does not  [aim: the same]')
    if use_strace:
        got = syscalls_per_frame(program, folder, rows, cols)
        if got is None:
            print('syscalls: not measured (no strace, or no animation seen)')
        else:
            per, n, names = got
            detail = ', '.join(f'{k} {v}' for k, v in sorted(names.items(), key=lambda kv: -kv[1]))
            print(f'syscalls: {per:.2f} per frame over {n} frames of the explode ({detail})  '
                  f'[aim: <= 2]')
    run = Run(program, folder, rows, cols)
    try:
        # The banner: explode, then a 10-second hold. Wait for the second stage's 60-second
        # hold and measure ten seconds of it.
        run.quiet(0.5)           # banner held
        while not run.read(1):   # its collapse
            pass
        run.quiet(1.3)           # pause and the second stage's explode, then quiet in its hold
        cpu0, wake0, t0 = proc_cpu_ms(run.pid), wakeups(run.pid), time.monotonic()
        while time.monotonic() - t0 < 10:
            if run.read(0.5):
                print('output during the hold', file=sys.stderr)
        t1 = time.monotonic()
        cpu1, wake1 = proc_cpu_ms(run.pid), wakeups(run.pid)
        span = t1 - t0
        print(f'hold: {span:.1f} s, CPU {cpu1 - cpu0:.3f} ms, wakeups {wake1 - wake0} '
              f'({(wake1 - wake0) / span:.2f} a second)  [aim: <= 2 ms, <= 1 a second]')

        letters = []
        frames = 0
        cpu0 = proc_cpu_ms(run.pid)
        for _ in range(4):
            letters.append(run.first_byte_after(b'x'))
            frames += 1
            end = time.monotonic() + 1.3
            last = time.monotonic()
            # collapse, pause, the next explode; then its hold
            while time.monotonic() - last < 1.3 and time.monotonic() < end + 60:
                if run.read(0.02):
                    frames += 1
                    last = time.monotonic()
        cpu1 = proc_cpu_ms(run.pid)
        print(f'frames: {frames} frames in four collapse-explode cycles, CPU {cpu1 - cpu0:.2f} ms, '
              f'{(cpu1 - cpu0) / max(frames, 1) * 1000:.1f} us a frame  [aim: the same at any size]')
        escape = run.first_byte_after(b'\x1b')
        print('latency: letter ' + ', '.join(f'{v:.2f}' for v in letters) +
              f' ms; Escape {escape:.2f} ms  [aim: < 17 ms beyond the Escape timeout]')
        run.quiet(0.5)
        print(f'memory: peak resident {proc_status(run.pid, "VmHWM")} KiB, of it private '
              f'{private_kib(run.pid)} KiB (the rest shared libraries)  [aim: <= 4096 KiB, '
              f'private the same at any size]')
    finally:
        run.close()


if __name__ == '__main__':
    main()
