"""What the side-by-side benchmark drivers share: an X server of their own (so that its CPU time
can be counted), CPU time of running processes, the load average and the cores both sides are
pinned to."""

import os
import subprocess
import sys

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_of(pid):
    """CPU seconds (user + system) of a running process, its threads included; 0 once gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICKS


def load_average():
    """The one-minute load average."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def default_cpus():
    """The cores both sides of a comparison are pinned to: the first four (or all there are)."""
    count = os.cpu_count() or 1
    return f"0-{min(count, 4) - 1}"


def pinned(cpus, argv):
    """argv run on the given cores."""
    return ["taskset", "-c", cpus] + list(argv)


def start_xvfb(cpus, size="1280x1024x24"):
    """An Xvfb server of our own on a free display, pinned to `cpus`; returns (process, display
    name). Exits when it does not start."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(pinned(cpus, ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                            size, "-nolisten", "tcp"]),
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        server.kill()
        sys.exit("benchmark: Xvfb did not start")
    return server, ":" + number.decode().strip()
