"""The end of a program run on a pseudo-terminal by the bench scripts: asked to stop, its output
drained meanwhile so that it never blocks in a write, killed after five seconds."""
import os
import time


def stop(pid, fd, group=False):
    kill = os.killpg if group else os.kill
    try:
        kill(pid, 15)
    except OSError:
        pass
    end = time.monotonic() + 5
    while time.monotonic() < end:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            break
        if done == pid:
            break
        try:
            os.read(fd, 65536)
        except OSError:
            pass
        time.sleep(0.01)
    else:
        kill(pid, 9)
        os.waitpid(pid, 0)
    os.close(fd)
