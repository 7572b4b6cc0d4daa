#!/usr/bin/python3
"""The lock on a booted machine: a Debian 12 guest under qemu, with the package built from this
tree installed in it, systemd as its PID 1 and real keys on its keyboard.

Two machines, each booted twice (once to install the package, once as the machine it makes):
one on the VGA text console (vgacon), the lock at boot enabled; one on a framebuffer console
(bochs-drm, fbcon), for the font, the boot without a password and the lock before sleep.
Every check is written to the log as it is seen, and the run ends with a table of them.

Usage: run.py SOURCE_DIR WORK_DIR     Exit status 0 all passed, 1 a check failed, 77 skipped.
"""

import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vm  # noqa: E402

SKIP = 77
PASSWORD = "letmein"
WRONG = "wrongpw"
HERE = os.path.dirname(os.path.abspath(__file__))


class Run:
    def __init__(self, workdir):
        self.workdir = workdir
        self.logfile = open(os.path.join(workdir, "vm-test.log"), "w")
        self.results = []
        self.started = time.monotonic()

    def log(self, text):
        line = f"[{time.monotonic() - self.started:7.1f}s] {text}"
        print(line, flush=True)
        self.logfile.write(line + "\n")
        self.logfile.flush()

    def check(self, name, ok, seen):
        self.results.append((name, bool(ok), seen))
        self.log(f"{'PASS' if ok else 'FAIL'} {name}: {seen}")
        return ok

    def summary(self):
        passed = sum(1 for _, ok, _ in self.results if ok)
        failed = len(self.results) - passed
        self.log("---- checks")
        for name, ok, seen in self.results:
            self.log(f"{'PASS' if ok else 'FAIL'}  {name}: {seen}")
        self.log(f"{passed} passed, {failed} failed")
        return failed


def kernel_stall(console_log):
    """The guest kernel's first report of being stuck (an RCU stall, a soft lockup), or ""."""
    try:
        with open(console_log, errors="replace") as f:
            for line in f:
                if "self-detected stall" in line or "soft lockup" in line:
                    return line.split("] ", 1)[-1].strip()
    except OSError:
        pass
    return ""


def skip(why):
    print(f"SKIP: {why}", flush=True)
    sys.exit(SKIP)


def image_dir():
    digest = hashlib.sha256()
    for root, dirs, files in sorted(os.walk(HERE)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, HERE)
            if rel == "build-image.sh" or rel.startswith("guest" + os.sep):
                digest.update(rel.encode() + b"\0" + open(path, "rb").read() + b"\0")
    return f"/var/tmp/dormilo2-vm-{digest.hexdigest()[:16]}"


def build_image(run):
    out = image_dir()
    if os.path.exists(os.path.join(out, "root.img")):
        run.log(f"image: cached in {out}")
        return out
    run.log(f"image: building {out} with mmdebstrap")
    t = time.monotonic()
    subprocess.run([os.path.join(HERE, "build-image.sh"), out], check=True)
    run.log(f"image: built in {time.monotonic() - t:.0f} s")
    # Machines of earlier build scripts are never booted again: each is most of a gigabyte.
    for old in glob.glob("/var/tmp/dormilo2-vm-" + "[0-9a-f]" * 16):
        if old != out:
            shutil.rmtree(old, ignore_errors=True)
            run.log(f"image: removed the outdated {old}")
    return out


def build_package(run, source, workdir):
    """The .deb as Debian would build it, from the tree as it is (uncommitted changes too),
    without its tests: the suite runs them elsewhere."""
    t = time.monotonic()
    tree = os.path.join(workdir, "pkg", "dormilo2")
    shutil.rmtree(os.path.join(workdir, "pkg"), ignore_errors=True)
    os.makedirs(tree)
    files = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                            "--exclude-standard"], check=True, capture_output=True).stdout
    for rel in files.decode().split("\0"):
        if not rel or rel.startswith("build/") or not os.path.lexists(os.path.join(source, rel)):
            continue
        dest = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy2(os.path.join(source, rel), dest, follow_symlinks=False)
    env = dict(os.environ, DEB_BUILD_OPTIONS=f"nocheck parallel={max(2, os.cpu_count() // 2)}",
               DEB_BUILD_PROFILES="nocheck")
    with open(os.path.join(workdir, "pkg", "build.log"), "w") as log:
        subprocess.run(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=tree, env=env, check=True,
                       stdout=log, stderr=subprocess.STDOUT)
    share = os.path.join(workdir, "share")
    shutil.rmtree(share, ignore_errors=True)
    os.makedirs(share)
    debs = [d for d in os.listdir(os.path.join(workdir, "pkg"))
            if d.startswith("dormilo2_") and d.endswith(".deb")]
    shutil.copy(os.path.join(workdir, "pkg", debs[0]), os.path.join(share, "dormilo2.deb"))
    run.log(f"package: {debs[0]} built in {time.monotonic() - t:.0f} s")
    return share


class Guest:
    """One machine: booted, the package installed, then booted again as it is to be tested."""

    def __init__(self, run, image, share, name, append, accel, extra=()):
        self.run = run
        self.name = name
        self.dir = os.path.join(run.workdir, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        cmdline = ("root=/dev/vda rw console=tty0 console=ttyS0 quiet panic=-1 "
                   "systemd.show_status=0 " + append)
        self.m = vm.Machine(self.dir, os.path.join(image, "vmlinuz"),
                            os.path.join(image, "initrd.img"), os.path.join(image, "root.img"),
                            cmdline, accel, share=share, extra=extra)
        boot = self.m.wait_shell(300)
        run.log(f"{name}: first boot, shell after {boot:.1f} s ({self.m.accel})")
        self.shots = 0

    def sh(self, script, timeout=60, check=True):
        return self.m.sh(script, timeout=timeout, check=check)

    def install(self, password, enable):
        self.sh("mkdir -p /mnt/share && mount -t 9p -o trans=virtio,ro share /mnt/share && "
                "DEBIAN_FRONTEND=noninteractive dpkg -i /mnt/share/dormilo2.deb >/tmp/dpkg.log 2>&1"
                " || { cat /tmp/dpkg.log; exit 1; }", timeout=180)
        if password:
            self.sh(f"printf %s '{password}' >/var/lib/dormilo2/HALVORN.DAT")
        for unit in enable:
            self.sh(f"systemctl enable {unit} 2>&1")
        self.run.log(f"{self.name}: package installed, enabled: {' '.join(enable) or 'nothing'}")

    def reboot(self):
        t = time.monotonic()
        self.m.shell_buf = b""
        self.m.sh("systemctl reboot", timeout=30)
        boot = self.wait_boot(t)
        self.run.log(f"{self.name}: second boot, shell after {boot:.1f} s")

    def wait_boot(self, t):
        self.m.started = t
        return self.m.wait_shell(300)

    def now(self):
        return float(self.sh("echo $EPOCHREALTIME"))

    def watch(self, since=0.0, until=1e12):
        """The watcher's lines in a window of the guest's time: (time, vt, login, lock, sysrq, held,
        getty): login the text "login:" on tty1, getty agetty or login running for it."""
        rows = []
        for line in self.sh("cat /run/vm-watch.log").splitlines():
            f = line.split()
            if len(f) == 7 and f[1] != "beat":
                t = float(f[0])
                if since <= t <= until:
                    rows.append((t, f[1], f[2] == "1", f[3] == "1", f[4], f[5] == "1",
                                 f[6] == "1"))
        return rows

    def watch_rate(self, since):
        """The watcher's slowest second since then, in samples a second."""
        beats = []
        for line in self.sh("cat /run/vm-watch.log").splitlines():
            f = line.split()
            if len(f) == 3 and f[1] == "beat" and float(f[0]) >= since:
                beats.append(int(f[2]))
        return min(beats[1:-1] or beats or [0])

    def login_seen(self, since, until=1e12):
        """The state before the window counts too: a prompt already on the screen stays seen."""
        rows = self.watch(0, until)
        before = [r for r in rows if r[0] < since]
        inside = [r for r in rows if r[0] >= since]
        state = ([before[-1]] if before else []) + inside
        return [r for r in state if (r[2] and r[1] == "tty1") or r[6]]

    def wait_for(self, condition, timeout, what):
        """condition: a bash test; waits on the guest, with its own clock. Returns the guest's
        time when it first held, or None."""
        out = self.sh(f"""end=$(( ${{EPOCHSECONDS}} + {int(timeout)} ))
while ! {{ {condition} ; }}; do
  [ $EPOCHSECONDS -ge $end ] && {{ echo none; exit 0; }}
  read -t 0.01 <> <(:) || true
done
echo $EPOCHREALTIME""", timeout=timeout + 30)
        return None if out.strip() == "none" else float(out)

    def screen(self, n=1):
        return self.sh(f"cat /dev/vcs{n} | tr -d '\\0'")

    def shot(self, what):
        self.shots += 1
        path = os.path.join(self.dir, f"{self.shots:02d}-{what}.png")
        try:
            self.m.screendump_png(path)
        except vm.MachineError as e:
            self.run.log(f"screendump {what}: {e}")

    def lock_pids(self):
        return self.sh("pgrep -x dormilo2 | tr '\\n' ' '; echo; "
                       "pgrep -x dormilo2-guard | tr '\\n' ' '").splitlines()

    def close(self):
        # The watcher's whole record, beside the log, for whoever reads a failure.
        try:
            with open(os.path.join(self.dir, "vm-watch.log"), "w") as f:
                f.write(self.sh("cat /run/vm-watch.log", timeout=30))
        except (vm.MachineError, OSError):
            pass
        self.m.close()


def held_condition(old_pids):
    """A new lock holds: a lock process other than the old ones, its guardian, its record."""
    olds = " ".join(old_pids) or "0"
    return (f"p=$(pgrep -x dormilo2 | tr '\\n' ' '); [ -n \"$p\" ] && "
            f"for o in {olds}; do case \" $p \" in *\" $o \"*) false;; esac; done && "
            "pgrep -x dormilo2-guard >/dev/null && [ -s /run/dormilo2/console.state ]")


def vga_machine(run, image, share, accel):
    g = Guest(run, image, share, "vgacon", "nomodeset", accel)
    try:
        g.install(PASSWORD, ["dormilo2-boot.service"])
        g.reboot()
        vga_checks(run, g)
    finally:
        g.close()


def vga_checks(run, g):
    booted = g.now()
    held = g.wait_for(held_condition([]), 90, "the boot lock")
    g.shot("boot-lock")
    rows = g.watch()
    first_lock = next((r[0] for r in rows if r[3]), None)
    logins = [r for r in rows if r[2] or r[6]]
    run.check("boot lock holds tty1 before any login prompt",
              held is not None and not logins and first_lock is not None,
              f"held at {held and held - booted:+.2f} s from the shell, lock screen first seen "
              f"{first_lock and first_lock - rows[0][0]:.1f} s after the watcher's start, "
              f"login prompts seen: {len(logins)}; getty@tty1 "
              + g.sh("systemctl show -p ActiveState -p SubState --value getty@tty1 | tr '\\n' ' '"))
    sysrq_before = "438"  # the machine's own, as the image booted without the lock
    sysrq = g.sh("cat /proc/sys/kernel/sysrq").strip()
    printk = g.sh("cat /proc/sys/kernel/printk").split()
    run.check("SysRq lowered while locked", sysrq != sysrq_before and int(sysrq) & 0x4 == 0 or
              sysrq == "0", f"sysrq {sysrq_before} -> {sysrq}")
    pids = g.lock_pids()

    # Switching: keys, then chvt, each must leave tty1 in front.
    t = g.now()
    g.m.keys("alt-f2", "ctrl-alt-f2", "alt-right", "alt-f3")
    chvt = g.sh("timeout 3 chvt 2; echo status $?")
    time.sleep(1)
    vts = {r[1] for r in g.watch(t)}
    front = g.sh("cat /sys/class/tty/tty0/active").strip()
    run.check("switching refused (Alt+F2, Ctrl+Alt+F2, Alt+Right, Alt+F3, chvt 2)",
              front == "tty1" and vts <= {"tty1"},
              f"in front after: {front}, seen meanwhile: {sorted(vts)}, chvt: {chvt.strip()}")
    g.m.keys("alt-sysrq-k", "alt-sysrq-r")
    time.sleep(1.5)
    after = g.lock_pids()
    dmesg = g.sh("dmesg | grep -c 'This sysrq operation is disabled' || true").strip()
    run.check("SysRq kill keys refused, the lock lives", after[0] == pids[0] and int(dmesg) >= 2,
              f"lock {pids[0]} -> {after[0]}, 'This sysrq operation is disabled' x{dmesg}")

    # A kernel message at a level every console prints must not reach the held screen.
    g.sh("echo '<2>dormilo2-vm kmsg probe' >/dev/kmsg")
    time.sleep(1.5)
    shown = "kmsg probe" in g.screen(1)
    logged = "kmsg probe" in g.sh("dmesg | tail -n 5")
    run.check("kernel message during --all not on the screen", logged and not shown,
              f"printk {' '.join(printk)} during the lock, in dmesg: {logged}, on tty1: {shown}")

    # Every death relocks within a second, with no login prompt in between.
    kill_cases = [
        ("SIGKILL of the lock", "kill -KILL {lock}"),
        ("SIGTERM of the lock", "kill -TERM {lock}"),
        ("SIGHUP of the lock", "kill -HUP {lock}"),
        ("SIGINT of the lock", "kill -INT {lock}"),
        ("SIGPIPE of the lock", "kill -PIPE {lock}"),
        ("SIGSEGV of the lock (a crash)", "kill -SEGV {lock}"),
        ("the guardian, then the lock",
         "kill -KILL {guard}; until pgrep -x dormilo2-guard >/dev/null; do sleep 0.05; done; "
         "kill -KILL {lock}"),
        ("lock and guardian at once", "kill -KILL {lock} {guard}"),
        ("systemctl kill -s KILL getty@tty1", "systemctl kill -s KILL getty@tty1.service"),
        ("SIGKILL of the lock, again", "kill -KILL {lock}"),
    ]
    rate = None
    for name, command in kill_cases:
        pids = g.lock_pids() + ["", ""]
        if not pids[0].split():
            run.check(f"relock after {name}", False, "no lock left to kill: the cases before let it go")
            break
        lock, guard = pids[0].split()[0], (pids[1].split() or ["0"])[0]
        old = pids[0].split() + pids[1].split()
        # The time of the last kill, and of the lock's death. A signal the lock ignores (SIGINT
        # and SIGPIPE: Ctrl+C is a key to it) must leave the same lock holding.
        sent, t0 = map(float, g.sh(
            command.format(lock=lock, guard=guard) + f"; t=$EPOCHREALTIME; end=$((EPOCHSECONDS + 3)); "
            f"while kill -0 {lock} 2>/dev/null && [ $EPOCHSECONDS -le $end ]; do "
            "read -t 0.01 <> <(:) || true; done; "
            f"kill -0 {lock} 2>/dev/null && echo $t 0 || echo $t $EPOCHREALTIME").split())
        if t0 == 0:
            seen = g.login_seen(sent)
            still = g.lock_pids()[0].split()
            run.check(f"relock after {name}", not seen and still and still[0] == lock and
                      g.sh("[ -s /run/dormilo2/console.state ] && echo held || true").strip(),
                      f"ignored: lock {lock} still holds 3 s after the signal, "
                      f"login prompts on tty1 meanwhile: {len(seen)}")
            continue
        polled = g.wait_for(held_condition(old), 20, name)
        time.sleep(1.0)
        # The watcher's clock, without the poll's forks: the new lock's screen (drawn once it
        # holds) back on tty1 after getty's restart cleared the old one; and, for the log, its
        # record of what it takes (written just before it takes it).
        back = recorded = None
        if polled is not None:
            window = g.watch(t0, polled + 1.0)
            cleared = next((r[0] for r in window if not r[3]), None)
            back = next((r[0] for r in window if cleared and r[0] > cleared and r[3]), None)
            gone = next((r[0] for r in window if not r[5]), None)
            recorded = next((r[0] for r in window if gone and r[0] > gone and r[5]), None)
        seen = g.login_seen(t0)
        sysrq = g.sh("cat /proc/sys/kernel/sysrq").strip()
        if rate is None:
            rate = g.watch_rate(t0)
        run.check(f"relock after {name}",
                  back is not None and back - t0 <= 1.0 and not seen and sysrq != sysrq_before,
                  (f"dead {t0 - sent:.2f} s after the signal, " if t0 - sent > 0.1 else "")
                  + (f"the lock's screen back {back - t0:.2f} s after its death" if back else
                   "the lock's screen not back" if polled else "not held again")
                  + (f" (its record {recorded - t0:.2f} s)" if recorded else "")
                  + f", login prompts on tty1 meanwhile: {len(seen)}, sysrq now {sysrq}")
        if name == "lock and guardian at once":
            # Nobody is left to give back but getty's ExecStopPost: the watcher must see the
            # machine's own SysRq between the deaths and the new lock.
            window = g.watch(t0, back or t0 + 20)
            given = [r[0] - t0 for r in window if r[4] == sysrq_before and not r[5]]
            run.check("lock and guardian killed at once: all given back within a second",
                      bool(given) and given[0] <= 1.0,
                      f"sysrq {sysrq_before} and the record gone (--release done) "
                      f"{given[0]:.2f} s after the kill" if given else
                      "sysrq never back between the kill and the relock: "
                      + " ".join(f"{r[0] - t0:.2f}:{r[4]}:{int(r[5])}" for r in window))
    run.check("tty1 watched at 10 Hz or faster", rate is not None and rate >= 10,
              f"slowest second: {rate} samples")
    restarts = g.sh("systemctl show -p NRestarts --value getty@tty1").strip()
    g.shot("after-kills")

    # The password by keys: one wrong entry, then the right one.
    boot_dat = int(g.sh("stat -c %s /var/lib/dormilo2/BOOT.DAT"))
    t = g.now()
    g.m.keys("esc")
    time.sleep(2)
    g.m.type_text(WRONG)
    time.sleep(4)
    g.m.type_text(PASSWORD)
    prompt = g.wait_for("tr -d '\\0' </dev/vcs1 | grep -q 'login:'", 60, "the login prompt")
    g.shot("login-prompt")
    after = int(g.sh("stat -c %s /var/lib/dormilo2/BOOT.DAT"))
    entry = g.sh("tail -c 80 /var/lib/dormilo2/BOOT.DAT")
    run.check("the password by keys ends the lock; the login prompt comes on tty1",
              prompt is not None and after == boot_dat + 80,
              f"prompt {prompt and prompt - t:.1f} s after Escape, after {restarts} restarts of "
              f"getty@tty1; BOOT.DAT {boot_dat} -> {after} bytes: '{entry.strip()}'")
    # The drop-in sends getty's standard error to the journal for the lock's sake: agetty, and
    # login and the shell after it, must still have the console as all three streams.
    streams = g.sh("p=$(pgrep -x agetty | head -n 1); readlink /proc/$p/fd/0 /proc/$p/fd/1 "
                   "/proc/$p/fd/2 | tr '\\n' ' '").split()
    run.check("agetty on tty1 has the console as its three streams", streams == ["/dev/tty1"] * 3,
              " ".join(streams))
    sysrq = g.sh("cat /proc/sys/kernel/sysrq").strip()
    printk_after = g.sh("cat /proc/sys/kernel/printk").split()
    g.sh("timeout 5 chvt 2")
    front = g.sh("cat /sys/class/tty/tty0/active").strip()
    g.sh("timeout 5 chvt 1")
    run.check("after the password: switching, SysRq and the log level given back",
              front == "tty2" and sysrq == sysrq_before and printk_after[0] == "4",
              f"chvt 2 -> {front}, sysrq {sysrq}, printk {' '.join(printk_after)}")

    # The journal: one authpriv message per wrong entry, one for the unlock, no typed key.
    msgs = g.sh(f"journalctl -b -o cat -t dormilo2 SYSLOG_FACILITY=10 --since @{int(t)}")
    keys_in_journal = g.sh(f"journalctl -b -o cat | grep -c -e '{PASSWORD}' -e '{WRONG}' "
                           "|| true").strip()
    lines = [m for m in msgs.splitlines() if m.strip()]
    run.check("journal: one authpriv message per wrong entry and one for the unlock, no key",
              len(lines) == 2 and keys_in_journal == "0",
              f"{len(lines)} messages: {' | '.join(lines)}; lines naming a typed entry: "
              f"{keys_in_journal}")
    font_checks(run, g, "vgacon")


def font_checks(run, g, console):
    """/43 on tty3, by openvt: 43 rows and an 8-row font while held; the rows and the very same
    font back after the password and after SIGKILL of the lock."""
    # setfont -O would load a font of its own after saving the console's: a reader that only
    # reads, in the Perl every Debian has.
    reader = open(os.path.join(HERE, "font-get.pl")).read()
    g.sh(f"cat >/tmp/font-get.pl <<'END'\n{reader}END")

    def font_hash():
        """[md5 of the glyphs, width, height, count]"""
        out = g.sh("perl /tmp/font-get.pl /dev/tty3 /tmp/font.bin && md5sum </tmp/font.bin")
        size, digest = out.splitlines()
        return [digest.split()[0]] + size.split()

    g.sh("timeout 5 chvt 3; [ \"$(cat /sys/class/tty/tty0/active)\" = tty3 ]")
    before = font_hash()
    rows_before = g.sh("stty -F /dev/tty3 size").strip()
    for end in ("password", "SIGKILL"):
        g.sh("setsid -f openvt -c 3 -f -- sh -c 'cd /var/lib/dormilo2 && exec dormilo2 --all /43'")
        held = g.wait_for("[ -s /run/dormilo2/console.state ] && pgrep -x dormilo2-guard >/dev/null",
                          30, "/43")
        time.sleep(2)
        during = font_hash()
        rows = g.sh("stty -F /dev/tty3 size").strip()
        g.shot(f"{console}-43-rows")
        if end == "password":
            g.m.keys("esc")
            time.sleep(2)
            g.m.type_text(PASSWORD)
        else:
            g.sh("pkill -KILL -x dormilo2", check=False)
        gone = g.wait_for("! pgrep -x dormilo2 >/dev/null && ! pgrep -x dormilo2-guard >/dev/null",
                          30, "the end")
        time.sleep(0.5)
        after = font_hash()
        rows_after = g.sh("stty -F /dev/tty3 size").strip()
        run.check(f"/43 on {console}, ended by {end}",
                  held and gone and rows == "43 80" and during[2] == "8" and
                  rows_after == rows_before and after == before,
                  f"rows {rows_before} -> {rows} -> {rows_after}, font height {before[1:]} -> "
                  f"{during[1:]} -> {after[1:]}, font {'the same' if after == before else 'CHANGED'}")


def fb_machine(run, image, share, accel):
    # S3 allowed, so that `systemctl suspend` sleeps and QMP system_wakeup wakes it.
    # 640x480: 30 rows of the 16-row font, so that /43 has to make the console's font smaller.
    g = Guest(run, image, share, "fbcon", "video=640x480", accel,
              extra=["-global", "PIIX4_PM.disable_s3=0"])
    try:
        g.install(None, ["dormilo2-boot.service", "dormilo2-sleep.service"])
        g.reboot()
        fb_checks(run, g)
    finally:
        g.close()


def fb_checks(run, g):
    prompt = g.wait_for("tr -d '\\0' </dev/vcs1 | grep -q 'login:'", 90, "the login prompt")
    # bochs-drm comes with udev, after the shell: the font checks must see fbcon, not vgacon.
    g.wait_for("[ -e /sys/class/graphics/fb0 ] && grep -qx 30 <(stty -F /dev/tty1 size | cut -d' ' -f1)",
               60, "the framebuffer")
    fb = g.sh("cat /sys/class/graphics/fb0/name 2>/dev/null || echo none").strip()
    run.check("the framebuffer console: bochs-drm at 80x30",
              fb != "none" and g.sh("stty -F /dev/tty1 size").strip() == "30 80",
              f"fb0 {fb}, tty1 {g.sh('stty -F /dev/tty1 size').strip()}")
    run.check("no password file: the login prompt comes on tty1, the lock at boot enabled",
              prompt is not None and not g.sh("pgrep -x dormilo2 || true").strip(),
              f"prompt seen, framebuffer {fb}" if prompt else "no prompt")
    # A password file the lock refuses (three bytes of seven): the refusal lets the prompt come,
    # with its reason in the journal, and is not taken for a death to be restarted.
    g.sh("printf abc >/var/lib/dormilo2/HALVORN.DAT")
    t = g.now()
    g.sh("systemctl restart getty@tty1")
    prompt = g.wait_for("tr -d '\\0' </dev/vcs1 | grep -q 'login:'", 60, "the login prompt")
    time.sleep(2)
    why = g.sh(f"journalctl -b -o cat -u getty@tty1 --since @{int(t)} | grep -m1 dormilo2 || true")
    restarts = g.sh("systemctl show -p NRestarts --value getty@tty1").strip()
    run.check("a password file the lock refuses: the login prompt comes, the reason in the journal",
              prompt is not None and why.strip() and not g.sh("pgrep -x dormilo2 || true").strip(),
              f"prompt {prompt - t:.1f} s after getty's restart, getty restarts {restarts}; "
              f"journal: {why.strip()}" if prompt else f"no prompt; journal: {why.strip()}")
    g.sh(f"printf %s '{PASSWORD}' >/var/lib/dormilo2/HALVORN.DAT")
    # Masked (as systemd.mask= on the kernel command line does, for a forgotten password), the
    # lock at boot lets the prompt come although enabled and with a password.
    t = g.now()
    g.sh("systemctl mask --runtime dormilo2-boot.service 2>&1; systemctl restart getty@tty1")
    prompt = g.wait_for("tr -d '\\0' </dev/vcs1 | grep -q 'login:'", 60, "the login prompt")
    locks = g.sh("pgrep -x dormilo2 || true").strip()
    run.check("masked at runtime: the login prompt comes on tty1, no lock",
              prompt is not None and not locks,
              f"prompt {prompt - t:.1f} s after getty's restart" if prompt else "no prompt")
    g.sh("systemctl unmask --runtime dormilo2-boot.service 2>&1")
    font_checks(run, g, f"fbcon ({fb})")
    g.sh("timeout 5 chvt 1")
    sleep_checks(run, g)


def own_console(g):
    return g.sh("grep -m1 '^own-console\\|^console ' /run/dormilo2/console.state; "
                "cat /sys/class/tty/tty0/active").split()[-1]


def suspend_and_wake(g):
    """Suspends the guest (systemctl suspend, a second after the shell's answer) and wakes it by
    QMP: seconds from the suspend's start to the guest asleep, or None when it never slept."""
    t = time.monotonic()
    g.sh("setsid -f sh -c 'sleep 1; systemctl suspend' >/dev/null 2>&1")
    try:
        g.m.wait_event("SUSPEND", 60)
        slept = time.monotonic() - t - 1
    except vm.MachineError:
        slept = None
    time.sleep(1)
    g.m.qmp("system_wakeup")
    try:
        g.m.wait_event("WAKEUP", 30)
    except vm.MachineError:
        pass
    g.m.resync(60)
    return slept


def sleep_checks(run, g):
    """The lock before sleep, on a console of its own, first started by hand, then by suspend."""
    before = g.screen(1)
    out = g.sh("timeout 20 systemctl start dormilo2-sleep; echo status $?; "
               "cat /sys/class/tty/tty0/active; [ -s /run/dormilo2/console.state ] && echo held; "
               "n=$(cat /sys/class/tty/tty0/active | tr -dc 0-9); "
               "tr -d '\\0 ' </dev/vcs$n | wc -c").split()
    run.check("systemctl start dormilo2-sleep returns once the console is held",
              out[:2] == ["status", "0"] and out[2] != "tty1" and "held" in out and
              int(out[-1]) > 0,
              f"{' '.join(out[:2])}, in front on return: {out[2]}, record: {'held' in out}, "
              f"non-blank cells on it: {out[-1]}")
    unlock_own(run, g, before, "started by hand")

    g.m.events.clear()
    # Detached and a moment later: a reply still on its way when the machine sleeps is lost.
    slept = suspend_and_wake(g) is not None
    held = g.wait_for("[ -s /run/dormilo2/console.state ] && ! grep -q tty1 /sys/class/tty/tty0/active",
                      30, "the lock after the wake")
    front = g.sh("cat /sys/class/tty/tty0/active").strip()
    g.shot("after-wake")
    g.m.keys("alt-f1", "ctrl-alt-f1")
    time.sleep(1)
    still = g.sh("cat /sys/class/tty/tty0/active").strip()
    run.check("suspend with the sleep unit: after the wake the lock's console is in front, held",
              slept and held is not None and front != "tty1" and still == front,
              f"slept: {slept}, in front after the wake: {front}, after Alt+F1: {still}, "
              + g.sh("journalctl -b -o cat -u dormilo2-sleep | tail -n 3 | tr '\\n' '|'"))
    unlock_own(run, g, before, "after the wake")

    # A lock that cannot hold lets the machine sleep anyway, within the unit's bound: one that
    # never says it holds stands for it (a runtime drop-in, gone at the end).
    g.sh("mkdir -p /run/systemd/system/dormilo2-sleep.service.d && printf '[Service]\\n"
         "ExecStart=\\nExecStart=/bin/sleep 60\\n' "
         ">/run/systemd/system/dormilo2-sleep.service.d/stuck.conf && systemctl daemon-reload")
    g.m.events.clear()
    slept = suspend_and_wake(g)
    said = g.sh("journalctl -b -o cat -u dormilo2-sleep | grep -i -m1 'timed out' || true").strip()
    g.sh("rm -r /run/systemd/system/dormilo2-sleep.service.d && systemctl daemon-reload")
    run.check("a sleep lock that cannot hold: the machine sleeps anyway, the journal says so",
              slept is not None and slept < 15 and said,
              (f"asleep {slept:.1f} s after systemctl suspend" if slept is not None else
               "never slept") + f"; journal: {said or 'nothing'}")


def unlock_own(run, g, before, when):
    own = g.sh("cat /sys/class/tty/tty0/active").strip()
    g.m.keys("esc")
    time.sleep(2)
    g.m.type_text(PASSWORD)
    back = g.wait_for("grep -qx tty1 /sys/class/tty/tty0/active && ! pgrep -x dormilo2 >/dev/null",
                      60, "the switch back")
    time.sleep(0.5)
    freed = g.sh(f"[ -e /sys/class/vc/vcs{own[3:]} ] && echo allocated || echo freed").strip()
    same = g.screen(1) == before
    run.check(f"sleep lock {when}: the password switches back to tty1, unchanged; its console freed",
              back is not None and own != "tty1" and same and freed == "freed",
              f"lock's console {own}, back on tty1: {back is not None}, tty1 unchanged: {same}, "
              f"{own} {freed}")


def main():
    source, workdir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        skip("needs root (mmdebstrap builds the machine as root)")
    for tool in ("qemu-system-x86_64", "mmdebstrap", "dpkg-buildpackage", "mke2fs"):
        if shutil.which(tool) is None:
            skip(f"{tool} is missing (scripts/deps.sh installs it)")
    os.makedirs(workdir, exist_ok=True)
    run = Run(workdir)
    try:
        image = build_image(run)
    except subprocess.CalledProcessError:
        skip("mmdebstrap could not build the test machine here (no apt sources reachable?)")
    share = build_package(run, source, workdir)
    t = time.monotonic()
    accel = "kvm" if vm.kvm_works(os.path.join(image, "vmlinuz"), workdir) else "tcg,thread=multi"
    run.log(f"accelerator: {accel} (probe {time.monotonic() - t:.0f} s)")
    # DORMILO2_VM_ONLY=vgacon (or fbcon): one machine, while working on its checks.
    only = os.environ.get("DORMILO2_VM_ONLY")
    for name, machine in (("vgacon", vga_machine), ("fbcon", fb_machine)):
        if only and only != name:
            run.log(f"{name}: left out (DORMILO2_VM_ONLY={only})")
            continue
        for attempt in (1, 2):
            kept = len(run.results)
            try:
                machine(run, image, share, accel)
                break
            except (vm.MachineError, OSError) as e:
                stall = kernel_stall(os.path.join(workdir, name, "serial0.log"))
                if attempt == 1 and stall:
                    # The emulator's, not the machine's: under TCG a busy host can leave a virtual
                    # processor unscheduled until the guest kernel reports itself stuck. Once, the
                    # machine is booted again from the start; its first try's checks are dropped.
                    del run.results[kept:]
                    shutil.rmtree(os.path.join(workdir, name + "-stalled"), ignore_errors=True)
                    os.rename(os.path.join(workdir, name), os.path.join(workdir, name + "-stalled"))
                    run.log(f"{name}: the guest kernel stalled ({stall}); {e}; booted again "
                            f"(its log kept in {name}-stalled)")
                    continue
                run.check(f"the {name} machine ran to its end", False,
                          str(e) + (f"; the guest kernel stalled: {stall}" if stall else ""))
                break
    failed = run.summary()
    run.log(f"whole run {time.monotonic() - run.started:.0f} s; log and screens in {workdir}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
