#!/usr/bin/env python3
"""The music window playing a track beside cvlc playing the same file without an interface.

A generated MP3 (a two-tone chord, stereo, 44.1 kHz, 192 kbit/s) is played for the same span by
both, started together in one run: the program's music window with its turntable turning (under
Xvfb when there is no display), then again with the window never shown. Both use the dummy audio
output, so no sound device is needed. Reported: CPU time (user + system) of each process over the
span, and the ratio window / cvlc. Then the turntable's frame cost: the cover area drawn and
rendered with the window's own renderer, per frame.

  tools/bench/music-vs-cvlc.py [--build build] [--seconds 20] [--repeat 2] [--frames 600]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICKS = os.sysconf("SC_CLK_TCK")


def with_display(command):
    if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
        return command
    return ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command


def cpu_of(pid):
    """CPU seconds (user + system) of a running process, its threads included."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def play_side_by_side(bench, track, seconds, hidden):
    window_command = with_display(
        [bench, "--play", track, str(seconds)] + (["--hidden"] if hidden else []))
    cvlc_command = ["cvlc", "-I", "dummy", "--aout=adummy", "--no-video", "--quiet",
                    "--play-and-exit", track]
    window = subprocess.Popen(window_command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    cvlc = subprocess.Popen(cvlc_command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    start = time.monotonic()
    time.sleep(max(0.0, seconds - (time.monotonic() - start)))
    cvlc_cpu = cpu_of(cvlc.pid) if cvlc.poll() is None else None
    cvlc.terminate()
    cvlc.wait()
    out, _ = window.communicate(timeout=seconds + 60)
    window_cpu, playing = None, False
    for line in out.splitlines():
        if line.startswith("cpu "):
            parts = line.split()
            window_cpu = float(parts[1])
            playing = parts[3] == "1"
    if window_cpu is None or cvlc_cpu is None:
        sys.exit(f"music-vs-cvlc: a run did not finish (window {window_cpu}, cvlc {cvlc_cpu})")
    if not playing:
        sys.exit("music-vs-cvlc: the music window was not playing at the end of the span")
    return window_cpu, cvlc_cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--frames", type=int, default=600)
    args = parser.parse_args()
    bench = os.path.join(args.build, "tools", "orvalle_music_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"music-vs-cvlc: {bench} is missing (configure with benchmarks on and build)")
    if not shutil.which("cvlc"):
        sys.exit("music-vs-cvlc: cvlc is missing (Debian package vlc-bin)")

    folder = tempfile.mkdtemp(prefix="orvalle-music-bench-")
    try:
        track = os.path.join(folder, "chord.mp3")
        subprocess.run([bench, "--write-tone", track, str(args.seconds + 10)], check=True)
        print(f"track: {args.seconds + 10:.0f} s MP3, both play it for {args.seconds:.0f} s, "
              f"started together")
        for hidden in (False, True):
            label = "window hidden " if hidden else "turntable shown"
            ratios = []
            for run in range(args.repeat):
                window_cpu, cvlc_cpu = play_side_by_side(bench, track, args.seconds, hidden)
                ratios.append(window_cpu / cvlc_cpu)
                print(f"{label}  run {run + 1}: window {window_cpu:6.2f} s CPU, "
                      f"cvlc {cvlc_cpu:6.2f} s CPU, ratio {window_cpu / cvlc_cpu:5.2f}")
            print(f"{label}  median ratio {statistics.median(ratios):.2f}")
        frames = subprocess.run(with_display([bench, "--frame-cost", str(args.frames)]),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                check=True)
        print(f"turntable frame cost over {args.frames} frames:")
        sys.stdout.write("".join("  " + line + "\n" for line in frames.stdout.splitlines()))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
