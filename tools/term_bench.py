#!/usr/bin/env python3
"""Figures of the real program on a terminal, run in a pseudo-terminal:

  hold:    CPU time and wakeups (context switches) of the process over 10 seconds of a hold.
           Aim: at most 2 ms of CPU and at most 1 wakeup a second.
  latency: time from a key's arrival to the first byte of the collapse it starts, for a
           letter and for Escape. Aim: under one frame (17 ms) beyond the Escape timeout.
  memory:  peak resident memory (VmHWM). Aim: at most 4 MiB.

Usage: term_bench.py [path/to/dormilo2]   (default: $DORMILO2_BIN, run in its build's demo/)
"""
import os
import pty
import select
import struct
import sys
import termios
import fcntl
import time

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
    def __init__(self, program, folder):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.environ['TERM'] = 'xterm-256color'
            os.execv(program, [program])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack('HHHH', 25, 80, 0, 0))

    def read(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return b''
        data = os.read(self.fd, 65536)
        if b'\x1b[c' in data:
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
        try:
            os.kill(self.pid, 15)
            os.waitpid(self.pid, 0)
        except OSError:
            pass


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.environ.get('DORMILO2_BIN', 'build/dormilo2'))
    folder = os.path.join(os.path.dirname(os.path.abspath(program)), 'demo')
    run = Run(program, folder)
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
        for _ in range(4):
            letters.append(run.first_byte_after(b'x'))
            run.quiet(1.3)  # collapse, pause, the next explode; then its hold
        escape = run.first_byte_after(b'\x1b')
        print('latency: letter ' + ', '.join(f'{v:.2f}' for v in letters) +
              f' ms; Escape {escape:.2f} ms  [aim: < 17 ms beyond the Escape timeout]')
        run.quiet(0.5)
        private = 0
        with open(f'/proc/{run.pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith(('Private_Clean:', 'Private_Dirty:')):
                    private += int(line.split()[1])
        print(f'memory: peak resident {proc_status(run.pid, "VmHWM")} KiB, of it private '
              f'{private} KiB (the rest shared libraries)  [aim: <= 4096 KiB]')
    finally:
        run.close()


if __name__ == '__main__':
    main()
