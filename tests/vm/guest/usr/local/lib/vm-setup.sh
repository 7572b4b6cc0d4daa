#!/bin/sh
# Run once in the new system by build-image.sh: what makes it the test machine.
set -e
echo dormilo2-vm >/etc/hostname
printf '127.0.1.1 dormilo2-vm\n' >>/etc/hosts
echo '/dev/vda / ext4 rw,errors=remount-ro 0 1' >/etc/fstab
# A root with no password is the test machine's only user; nobody logs in on its screens.
passwd -d root >/dev/null
# The test's shell on the second serial port and the watcher of tty1's screen, from early on.
systemctl enable vm-shell.service vm-watch.service
# Nothing that waits for a network there is none of, nor timers that would wake up mid-test.
# Nor gettys on tty2-tty6 from the start (getty-static, for machines without logind): they
# would read the keys of a lock started there by the test, and a desktop machine has none.
systemctl mask apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer \
  systemd-networkd-wait-online.service man-db.timer serial-getty@ttyS0.service \
  getty-static.service 2>/dev/null || true
# The journal in memory: every boot starts from the image as it was built.
mkdir -p /etc/systemd/journald.conf.d
printf '[Journal]\nStorage=volatile\n' >/etc/systemd/journald.conf.d/vm.conf
