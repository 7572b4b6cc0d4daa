#!/usr/bin/env python3
"""Escape at once: the time from an Escape typed during the banner's hold to the first byte of
the program's reaction (the banner's collapse), on terminals that answer the status query a
lone Escape is settled by, and on one that answers nothing (where the Escape timeout is the
bound).

  libvterm  the program in a pseudo-terminal, libvterm (through ctypes) playing its output and
            answering its questions
  xterm.js  the same with xterm.js headless (tests/terminals/xterm_host.js, run by Node.js;
            needs the build's tests/terminals/xterm/node_modules)
  tmux      the program in a tmux window (escape-time 0, no status line), the Escape typed at
            tmux's client and the reaction read from it
  silent    a pseudo-terminal that answers nothing

The query itself (ESC [ 5 n) is not a reaction. Each figure is the median (and the slowest)
of RUNS starts. Aim: at most 2 ms where the terminal answers.

Usage: escape.py [--runs N] [--only NAME] [path/to/dormilo2]   (default: $DORMILO2_BIN, 7 runs)
"""
import ctypes
import ctypes.util
import fcntl
import os
import pty
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

import pty_child

HERE = os.path.dirname(os.path.abspath(__file__))
QUERY = b'\x1b[5n'
DRAWING = (b'\xe2\x94', b'\xe2\x95')


class Libvterm:
    CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_char), ctypes.c_size_t, ctypes.c_void_p)

    def __init__(self, rows, cols):
        name = ctypes.util.find_library('vterm')
        if name is None:
            raise RuntimeError('no libvterm')
        self.lib = ctypes.CDLL(name)
        self.lib.vterm_new.restype = ctypes.c_void_p
        self.lib.vterm_obtain_screen.restype = ctypes.c_void_p
        self.lib.vterm_new.argtypes = [ctypes.c_int, ctypes.c_int]
        self.lib.vterm_set_utf8.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.vterm_obtain_screen.argtypes = [ctypes.c_void_p]
        self.lib.vterm_screen_reset.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.vterm_output_set_callback.argtypes = [ctypes.c_void_p, self.CALLBACK, ctypes.c_void_p]
        self.lib.vterm_input_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        self.lib.vterm_free.argtypes = [ctypes.c_void_p]
        self.vt = self.lib.vterm_new(rows, cols)
        self.lib.vterm_set_utf8(self.vt, 1)
        self.answers = []
        self.callback = self.CALLBACK(lambda s, n, _: self.answers.append(ctypes.string_at(s, n)))
        self.lib.vterm_output_set_callback(self.vt, self.callback, None)
        self.lib.vterm_screen_reset(self.lib.vterm_obtain_screen(self.vt), 1)

    def feed(self, data):
        self.lib.vterm_input_write(self.vt, data, len(data))
        out, self.answers = b''.join(self.answers), []
        return out

    def fds(self):
        return []

    def close(self):
        self.lib.vterm_free(self.vt)


class XtermJs:
    def __init__(self, rows, cols, modules):
        node = shutil.which('node') or shutil.which('nodejs')
        if node is None or not os.path.isdir(os.path.join(modules, '@xterm', 'headless')):
            raise RuntimeError('no Node.js or no xterm.js in ' + modules)
        host = os.path.join(HERE, '..', 'tests', 'terminals', 'xterm_host.js')
        self.proc = subprocess.Popen([node, host, modules, str(rows), str(cols)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.pending = b''

    def feed(self, data):
        self.proc.stdin.write(b'D' + struct.pack('<I', len(data)) + data)
        return b''

    def fds(self):
        return [self.proc.stdout.fileno()]

    def readable(self):
        self.pending += os.read(self.proc.stdout.fileno(), 65536)
        out = b''
        while len(self.pending) >= 5:
            kind, length = self.pending[:1], struct.unpack('<I', self.pending[1:5])[0]
            if len(self.pending) < 5 + length:
                break
            if kind == b'A':
                out += self.pending[5:5 + length]
            self.pending = self.pending[5 + length:]
        return out

    def round_trip_ms(self):
        """The host's own time from a status question to its answer, no program involved."""
        sent = time.monotonic()
        self.feed(QUERY)
        while time.monotonic() - sent < 5:
            if select.select(self.fds(), [], [], 1)[0] and self.readable():
                return (time.monotonic() - sent) * 1000.0
        return float('nan')

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(5)


class Silent:
    def feed(self, data):
        return b''

    def fds(self):
        return []

    def close(self):
        pass


def spawn(argv, folder, term, env=()):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.environ['TERM'] = term
        os.environ['LC_ALL'] = 'C.UTF-8'
        for k, v in env:
            os.environ[k] = v
        os.execv(argv[0], argv)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 25, 80, 0, 0))
    return pid, fd


def stop(pid, fd):
    pty_child.stop(pid, fd, group=True)


def escape_once(fd, terminal):
    """Reads through the banner's explode to its hold, then types Escape: milliseconds to the
    first byte of the reaction, and from the last answer the terminal wrote to the reaction
    (nothing where the answer is not seen: under tmux, tmux answers)."""
    answered = []

    def pump(timeout):
        ready = select.select([fd] + terminal.fds(), [], [], timeout)[0]
        got = b''
        for r in ready:
            if r == fd:
                try:
                    got = os.read(fd, 65536)
                except OSError:
                    return None
                answer = terminal.feed(got)
            else:
                answer = terminal.readable()
            if answer:
                os.write(fd, answer)
                answered.append(time.monotonic())
        return got

    end = time.monotonic() + 20
    seen = b''
    while not any(d in seen for d in DRAWING) and time.monotonic() < end:
        got = pump(0.05)
        if got is None:
            return float('nan')
        seen += got
    last = time.monotonic()
    while time.monotonic() - last < 0.4 and time.monotonic() < end:
        if pump(0.02):
            last = time.monotonic()
    os.write(fd, b'\x1b')
    sent = time.monotonic()
    answered.clear()
    while time.monotonic() - sent < 5:
        got = pump(0.5)
        if got is None:
            break
        if got and got.replace(QUERY, b''):
            now = time.monotonic()
            after = (now - answered[-1]) * 1000.0 if answered else float('nan')
            return (now - sent) * 1000.0, after
    return float('nan'), float('nan')


def run_direct(program, folder, make_terminal, runs):
    times = []
    for _ in range(runs):
        terminal = make_terminal()
        pid, fd = spawn([program], folder, 'xterm-256color')
        try:
            times.append(escape_once(fd, terminal))
        finally:
            stop(pid, fd)
            terminal.close()
    return times


def run_tmux(program, folder, runs):
    tmux = shutil.which('tmux')
    if tmux is None:
        raise RuntimeError('no tmux')
    times = []
    with tempfile.TemporaryDirectory(prefix='escape_bench_') as scratch:
        conf = os.path.join(scratch, 'tmux.conf')
        with open(conf, 'w') as f:
            f.write('set -s escape-time 0\nset -g status off\nset -g default-terminal tmux-256color\n')
        for i in range(runs):
            socket = os.path.join(scratch, f'socket{i}')
            pid, fd = spawn([tmux, '-S', socket, '-f', conf, 'new-session', program], folder,
                            'xterm-256color', env=[('TMUX', '')])
            try:
                times.append(escape_once(fd, Libvterm(25, 80)))
            finally:
                subprocess.run([tmux, '-S', socket, 'kill-server'], stderr=subprocess.DEVNULL)
                stop(pid, fd)
    return times


def main():
    args = sys.argv[1:]
    runs, only = 7, None
    while args and args[0].startswith('--'):
        opt = args.pop(0)
        if opt == '--runs':
            runs = int(args.pop(0))
        elif opt == '--only':
            only = args.pop(0)
    program = os.path.abspath(args[0] if args else os.environ.get('DORMILO2_BIN', 'build/dev/dormilo2'))
    build = os.path.dirname(program)
    folder = os.path.join(build, 'demo')
    modules = os.path.join(build, 'tests', 'terminals', 'xterm', 'node_modules')
    cases = [
        ('libvterm', lambda: run_direct(program, folder, lambda: Libvterm(25, 80), runs)),
        ('xterm.js', lambda: run_direct(program, folder, lambda: XtermJs(25, 80, modules), runs)),
        ('tmux', lambda: run_tmux(program, folder, runs)),
        ('silent', lambda: run_direct(program, folder, Silent, runs)),
    ]
    if only in (None, 'xterm.js'):
        try:
            host = XtermJs(25, 80, modules)
            trips = [host.round_trip_ms() for _ in range(20)]
            host.close()
            print(f'xterm.js host alone: status question -> answer median {statistics.median(trips):.2f} ms '
                  '(a part of the xterm.js figure below that is the host\'s, not the program\'s)')
        except RuntimeError:
            pass
    unseen = False
    for name, measure in cases:
        if only is not None and name != only:
            continue
        try:
            got = measure()
        except RuntimeError as e:
            print(f'{name:8}: not measured ({e})')
            continue
        times = [t for t, _ in got]
        afters = [a for _, a in got]
        aim = '[aim: <= 2 ms]' if name != 'silent' else '[the Escape timeout]'
        share = ''
        if name in ('libvterm', 'xterm.js'):
            share = f'; answer written -> reaction median {statistics.median(afters):.2f} ms'
        print(f'{name:8}: Escape -> reaction median {statistics.median(times):6.2f} ms '
              f'(slowest {max(times):6.2f}) over {len(times)} starts{share}  {aim}')
        unseen = unseen or any(t != t for t in times)
    # An Escape that brought no reaction is no figure: the benchmark no longer runs.
    sys.exit(1 if unseen else 0)


if __name__ == '__main__':
    main()
