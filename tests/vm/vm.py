"""The test machine: one qemu process, its QMP monitor and the root shell on its second serial
port. Python's standard library only, so that it runs wherever qemu does."""

import base64
import json
import os
import socket
import struct
import subprocess
import time
import zlib


class MachineError(Exception):
    pass


def kvm_works(kernel, workdir, timeout=8):
    """True where /dev/kvm runs the test machine's own kernel: booted with no root file system,
    it must reach its panic, and qemu its end, in a few seconds. Some hosts open /dev/kvm for
    special guests only: there the firmware runs but Linux hangs as it starts."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    out = os.path.join(workdir, "kvm-probe.log")
    try:
        probe = subprocess.run(
            ["qemu-system-x86_64", "-accel", "kvm", "-machine", "pc", "-m", "256",
             "-display", "none", "-nodefaults", "-no-reboot", "-kernel", kernel,
             "-append", "console=ttyS0 panic=-1", "-serial", f"file:{out}"],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired):
        return False
    try:
        return probe.returncode == 0 and b"Kernel panic" in open(out, "rb").read()
    finally:
        os.unlink(out)


class Machine:
    def __init__(self, workdir, kernel, initrd, disk, append, accel, share=None, log=print,
                 extra=()):
        self.workdir = workdir
        self.log = log
        self.qmp_path = os.path.join(workdir, "qmp.sock")
        self.shell_path = os.path.join(workdir, "shell.sock")
        self.console_log = os.path.join(workdir, "serial0.log")
        self.accel = accel
        args = ["qemu-system-x86_64", "-machine", "pc", "-accel", self.accel,
                "-smp", "2", "-m", "1024", "-display", "none", "-vga", "std",
                "-kernel", kernel, "-initrd", initrd, "-append", append,
                "-drive", f"file={disk},if=virtio,format=raw,snapshot=on",
                "-nic", "none",
                "-serial", f"file:{self.console_log}",
                "-chardev", f"socket,id=shell,path={self.shell_path},server=on,wait=off",
                "-serial", "chardev:shell",
                "-qmp", f"unix:{self.qmp_path},server=on,wait=off"]
        if share:
            args += ["-fsdev", f"local,id=share,path={share},security_model=none,readonly=on",
                     "-device", "virtio-9p-pci,fsdev=share,mount_tag=share"]
        args += list(extra)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(workdir, "qemu.out"), "wb"),
                                     stderr=subprocess.STDOUT)
        self.qmp_sock = self._connect(self.qmp_path)
        self.qmp_buf = b""
        self._qmp_read()  # the greeting
        self.qmp("qmp_capabilities")
        self.shell_sock = self._connect(self.shell_path)
        self.shell_buf = b""
        self.next_id = 0
        self.events = []

    def _connect(self, path):
        deadline = time.monotonic() + 30
        while True:
            if self.proc.poll() is not None:
                raise MachineError(f"qemu ended with status {self.proc.returncode}: "
                                   + open(os.path.join(self.workdir, "qemu.out")).read())
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                if time.monotonic() > deadline:
                    raise MachineError(f"no socket {path}")
                time.sleep(0.05)

    # QMP

    def _qmp_read(self, timeout=None):
        """One JSON line from the monitor; socket.timeout when none came in time."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while b"\n" not in self.qmp_buf:
            if deadline is None:
                self.qmp_sock.settimeout(None)
            else:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise socket.timeout()
                self.qmp_sock.settimeout(left)
            data = self.qmp_sock.recv(65536)
            if not data:
                raise MachineError("QMP closed")
            self.qmp_buf += data
        line, _, self.qmp_buf = self.qmp_buf.partition(b"\n")
        return json.loads(line)

    def qmp(self, command, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.qmp_sock.settimeout(None)
        self.qmp_sock.sendall(json.dumps(request).encode() + b"\n")
        while True:
            reply = self._qmp_read()
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise MachineError(f"QMP {command}: {reply['error']}")
            return reply.get("return")

    def wait_event(self, name, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for e in self.events:
                if e["event"] == name:
                    self.events.remove(e)
                    return e
            left = deadline - time.monotonic()
            if left <= 0:
                raise MachineError(f"no QMP event {name} in {timeout} s")
            try:
                reply = self._qmp_read(timeout=left)
            except (socket.timeout, TimeoutError):
                continue
            if "event" in reply:
                self.events.append(reply)

    def keys(self, *combos, gap=0.15):
        """Each argument one press: "esc", "alt-f2", "ctrl-alt-del"; held together, then let go."""
        for combo in combos:
            self.qmp("send-key", keys=[{"type": "qcode", "data": k} for k in combo.split("-")],
                     **{"hold-time": 80})
            time.sleep(gap)

    def type_text(self, text, gap=0.15):
        names = {" ": "spc", "\n": "ret", "/": "slash", ".": "dot", "-": "minus"}
        combos = []
        for ch in text:
            if ch.isupper():
                combos.append("shift-" + ch.lower())
            else:
                combos.append(names.get(ch, ch))
        self.keys(*combos, gap=gap)

    def screendump_png(self, path):
        ppm = path + ".ppm"
        self.qmp("screendump", filename=ppm)
        ppm_to_png(ppm, path)
        os.unlink(ppm)

    # The serial shell

    def sh(self, script, timeout=60, check=True):
        """Runs a bash script on the machine as root; returns its output (stdout and stderr)."""
        self.next_id += 1
        ident = f"r{self.next_id}"
        line = ident + " " + base64.b64encode(script.encode()).decode() + "\n"
        self.shell_sock.settimeout(timeout)
        self.shell_sock.sendall(line.encode())
        status, out = self._reply(ident, timeout)
        if check and status != 0:
            raise MachineError(f"guest script failed with status {status}:\n{script}\n--- output\n{out}")
        return out if check else (status, out)

    def _reply(self, ident, timeout):
        marker = f"@@{ident} ".encode()
        deadline = time.monotonic() + timeout
        while True:
            start = self.shell_buf.find(marker)
            if start >= 0:
                end = self.shell_buf.find(b"@@", start + len(marker))
                if end >= 0:
                    body = self.shell_buf[start + len(marker):end].decode()
                    self.shell_buf = self.shell_buf[end + 2:]
                    status, _, payload = body.partition(" ")
                    return int(status), base64.b64decode(payload).decode(errors="replace")
            left = deadline - time.monotonic()
            if left <= 0:
                raise MachineError(f"no reply from the guest shell in {timeout} s")
            self.shell_sock.settimeout(min(left, 1.0))
            try:
                data = self.shell_sock.recv(65536)
            except (socket.timeout, TimeoutError):
                if self.proc.poll() is not None:
                    raise MachineError("qemu ended")
                continue
            if not data:
                raise MachineError("guest shell socket closed")
            self.shell_buf += data

    def wait_shell(self, timeout):
        """Waits until the machine's shell has started and answers; returns the seconds since
        qemu started. Nothing is sent before its "ready": the port drops what comes earlier."""
        deadline = time.monotonic() + timeout
        while b"@@ready@@" not in self.shell_buf:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise MachineError(f"the guest shell did not start in {timeout} s")
            self.shell_sock.settimeout(min(left, 1.0))
            try:
                data = self.shell_sock.recv(65536)
            except (socket.timeout, TimeoutError):
                continue
            if not data:
                raise MachineError("guest shell socket closed")
            self.shell_buf += data
        self.shell_buf = self.shell_buf[self.shell_buf.index(b"@@ready@@") + 9:]
        ready = time.monotonic() - self.started
        self.sh("true", timeout=30)
        return ready

    def resync(self, timeout):
        """After a wake: the guest's serial port is set up again as it resumes, and drops what
        arrives meanwhile. Asks until the shell answers."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sh("true", timeout=3)
                return
            except MachineError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise

    def close(self):
        if self.proc.poll() is None:
            try:
                self.qmp("quit")
            except (MachineError, OSError):
                pass
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def ppm_to_png(ppm, png):
    """qemu's screendump is a binary PPM; a PNG of it can be looked at anywhere."""
    data = open(ppm, "rb").read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos:pos + width * height * 3]
    rows = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 6)))
        f.write(chunk(b"IEND", b""))
