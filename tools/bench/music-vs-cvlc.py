#!/usr/bin/env python3
"""The music window playing a track beside cvlc playing the same file without an interface.

A generated MP3 (a two-tone chord, stereo, 44.1 kHz, 192 kbit/s) is played by both, started
together in one run: the program's music window with its turntable turning, then again with the
window never shown. Last, beside cvlc, a bare GTK window that plays nothing: a window of the same
size holding only a picture the size of the record's label, changed as often as the turntable's
frames, which is what GTK's frames cost with nothing of the program's in them. Both use the dummy
audio output, so no sound device is needed; the window is shown on an Xvfb server of the driver's
own. The CPU time (user + system, all threads) of each process is read from /proc over the same
span of playing, after a warm-up that leaves out the start of both processes. cvlc runs without
a display, so the X server's CPU over the span is the window's and counts on its side. Reported
with the ratio window / cvlc (X server counted; without it beside), the frames drawn per second
and the load average at each run's start. The window, cvlc and the X server run on the same
cores (--cpus, default the first four). Then the turntable's frame cost: the whole
cover area drawn and rendered with the window's own renderer, per frame (the program redraws only
what moved). GSK_RENDERER, when set, chooses the renderer as it does for the program. --binary
runs another build of the benchmark program (a copy kept beside build/tools/orvalle_music_bench,
to compare before and after).

  tools/bench/music-vs-cvlc.py [--build build] [--binary PATH] [--seconds 20] [--warmup 3]
                               [--repeat 2] [--frames 600] [--cpus 0-3]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchrun import cpu_of, default_cpus, load_average, pinned, start_xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def cvlc_command(track):
    command = ["cvlc", "-I", "dummy", "--aout=adummy", "--no-video", "--quiet",
               "--play-and-exit", track]
    # No display: cvlc plays without video and never draws, so the X server's time is not its.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    if os.geteuid() == 0:
        # VLC refuses to run as root: cvlc runs as nobody, with a home of its own.
        home = os.path.join(os.path.dirname(track), "cvlc-home")
        os.makedirs(home, exist_ok=True)
        os.chmod(home, 0o777)
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        env["HOME"] = home
    return command, env


def play_side_by_side(bench, track, xserver, display, cpus, seconds, warmup, mode):
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    span = warmup + seconds + 1
    mode_args = {"shown": ["--play", track, str(span)],
                 "hidden": ["--play", track, str(span), "--hidden"],
                 "bare": ["--bare-window", str(span)]}[mode]
    window = subprocess.Popen(pinned(cpus, [bench] + mode_args),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                              env=env)
    command, cvlc_env = cvlc_command(track)
    cvlc = subprocess.Popen(pinned(cpus, command), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=cvlc_env)
    start = time.monotonic()
    time.sleep(warmup)
    first = (cpu_of(window.pid), cpu_of(cvlc.pid), cpu_of(xserver.pid))
    time.sleep(max(0.0, warmup + seconds - (time.monotonic() - start)))
    if cvlc.poll() is not None or window.poll() is not None:
        sys.exit("music-vs-cvlc: a player ended before the span did")
    last = (cpu_of(window.pid), cpu_of(cvlc.pid), cpu_of(xserver.pid))
    cvlc.terminate()
    cvlc.wait()
    out, _ = window.communicate(timeout=60)
    if mode != "bare" and "playing 1" not in out:
        sys.exit("music-vs-cvlc: the music window was not playing at the end of the span")
    fields = out.split()
    frames = int(fields[fields.index("frames") + 1]) if "frames" in fields else None
    return last[0] - first[0], last[1] - first[1], last[2] - first[2], frames, span


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--warmup", type=float, default=3)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--binary")
    parser.add_argument("--cpus", default=default_cpus(), help="cores for all sides")
    args = parser.parse_args()
    bench = args.binary or os.path.join(args.build, "tools", "orvalle_music_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"music-vs-cvlc: {bench} is missing (configure with benchmarks on and build)")
    for tool in ("cvlc", "Xvfb"):
        if not shutil.which(tool):
            sys.exit(f"music-vs-cvlc: {tool} is missing")

    folder = tempfile.mkdtemp(prefix="orvalle-music-bench-")
    server, display = start_xvfb(args.cpus)
    try:
        os.chmod(folder, 0o755)
        track = os.path.join(folder, "chord.mp3")
        length = args.warmup + args.seconds + 10
        subprocess.run([bench, "--write-tone", track, str(length)], check=True)
        os.chmod(track, 0o644)
        print(f"track: {length:.0f} s MP3; CPU over {args.seconds:.0f} s of playing, after "
              f"{args.warmup:.0f} s, both started together; window, cvlc and X server on cores "
              f"{args.cpus}; cvlc without a display, the X server's CPU on the window's side; "
              f"renderer {os.environ.get('GSK_RENDERER') or 'as the program chooses'}")
        labels = {"shown": "turntable shown", "hidden": "window hidden  ",
                  "bare": "bare GTK window"}
        for mode in ("shown", "hidden", "bare"):
            label = labels[mode]
            ratios, alone, loads = [], [], []
            for run in range(args.repeat):
                load = load_average()
                loads.append(load)
                window_cpu, cvlc_cpu, x_cpu, frames, span = play_side_by_side(
                    bench, track, server, display, args.cpus, args.seconds, args.warmup, mode)
                ratios.append((window_cpu + x_cpu) / cvlc_cpu)
                alone.append(window_cpu / cvlc_cpu)
                drawn = f", {frames / span:5.1f} frames/s" if frames is not None else ""
                print(f"{label}  run {run + 1} (load {load:.2f}): window {window_cpu:6.2f} s "
                      f"+ X server {x_cpu:5.2f} s CPU, cvlc {cvlc_cpu:6.2f} s CPU, ratio "
                      f"{ratios[-1]:5.2f} (window alone {alone[-1]:5.2f}){drawn}")
            print(f"{label}  median ratio {statistics.median(ratios):.2f} (window alone "
                  f"{statistics.median(alone):.2f}), load {min(loads):.2f}-{max(loads):.2f}")
        frames = subprocess.run(pinned(args.cpus, [bench, "--frame-cost", str(args.frames)]),
                                env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, check=True)
        print(f"turntable frame cost over {args.frames} frames:")
        sys.stdout.write("".join("  " + line + "\n" for line in frames.stdout.splitlines()))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
