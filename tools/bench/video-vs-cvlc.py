#!/usr/bin/env python3
"""The video player beside cvlc playing the same clip on the same machine, in one run.

A 1080p30 clip of 20 s (H.264, made once into the build tree) plays in the program's player
window (build/tools/orvalle_video_bench) and in cvlc with its own video output, repetitions
interleaved. Each process is measured from its start to its end (os.wait4): CPU time (user +
system) and the largest resident memory. The player also reports the time from the open command
to its first frame on screen, and the frames it dropped (frames the engine never delivered at the
clip's rate, plus frames replaced before they were shown); each run has preferences of its own,
so it plays from the start rather than resuming where an earlier run was closed. The time to the
first frame of a transcoded device video is measured against the simulated device on 127.0.0.1.

Needs a display: run it under xvfb-run (xvfb-run -a -s "-screen 0 1920x1080x24" ...). cvlc and
its video output (Debian's vlc-bin and vlc-plugin-video-output) are installed by
tools/bench/install-peers video when missing.

  tools/bench/video-vs-cvlc.py [--build build] [--seconds 20] [--repeat 3] [--baseline BENCH]

--baseline names another build's orvalle_video_bench (say, of the commit before a change); it
plays the clip in the same rounds, so before and after are measured side by side.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def run_measured(argv, env=None):
    """Runs argv to its end; returns (cpu seconds, peak RSS in MiB, stdout text)."""
    started = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    output = process.stdout.read().decode(errors="replace")
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - started
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, output, wall, process.returncode


def as_unprivileged(argv, env, clip):
    """VLC refuses to run as root: as root, cvlc runs as nobody, with a home of its own, a copy
    of the display's X authority and the clip readable there. Returns (argv, env, folder)."""
    if os.geteuid() != 0:
        return argv, env, None
    folder = tempfile.mkdtemp(prefix="orvalle-video-bench-")
    os.chmod(folder, 0o755)
    env = dict(env)
    env["HOME"] = folder
    authority = env.get("XAUTHORITY")
    if authority and os.path.exists(authority):
        env["XAUTHORITY"] = os.path.join(folder, "Xauthority")
        shutil.copyfile(authority, env["XAUTHORITY"])
    clip_copy = os.path.join(folder, os.path.basename(clip))
    shutil.copyfile(clip, clip_copy)
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            os.chown(os.path.join(root, name), 65534, 65534)
    os.chown(folder, 65534, 65534)
    argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] + [
        clip_copy if a == clip else a for a in argv]
    return argv, env, folder


def last_json(text):
    for line in reversed(text.splitlines()):
        line = line.strip()
        if line.startswith("{"):
            return json.loads(line)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--baseline", help="another build's orvalle_video_bench to measure too")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        sys.exit("video-vs-cvlc: needs a display; run it under xvfb-run")
    bench = os.path.join(args.build, "tools", "orvalle_video_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"video-vs-cvlc: {bench} is missing; build the tree first")
    subprocess.run([os.path.join(HERE, "install-peers"), "video"], check=True)

    media = os.path.join(args.build, "bench-media")
    os.makedirs(media, exist_ok=True)
    clip = os.path.join(media, f"clip-1080p30-{int(args.seconds)}s.mp4")
    if not os.path.exists(clip):
        print(f"making {clip} ...", flush=True)
        subprocess.run([bench, "--make-clip", clip, "--width", "1920", "--height", "1080",
                        "--fps", "30", "--seconds", str(args.seconds)], check=True)

    env = dict(os.environ)
    env["ORVALLE_VLC_ARGS"] = "--aout=adummy"
    cvlc = ["cvlc", "--play-and-exit", "--no-video-title-show", "--aout=adummy",
            f"--run-time={args.seconds}", clip]
    cvlc, cvlc_env, cvlc_folder = as_unprivileged(cvlc, env, clip)
    ours = [bench, "--play", clip, "--seconds", str(args.seconds)]
    rows = {"player": [], "cvlc": []}
    players = [("player", ours)]
    if args.baseline:
        rows["baseline"] = []
        players.append(("baseline", [args.baseline, "--play", clip, "--seconds", str(args.seconds)]))
    for round_ in range(args.repeat):
        # Interleaved, and each round starts with another one, so drift hits all.
        order = players + [("cvlc", cvlc)]
        order = order[round_ % len(order):] + order[:round_ % len(order)]
        for name, argv in order:
            run_env = cvlc_env if name == "cvlc" else dict(env)
            if name != "cvlc":
                # Preferences of its own: the player would resume where an earlier run stopped.
                run_env["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="orvalle-video-bench-config-")
            cpu, rss, out, wall, code = run_measured(argv, run_env)
            if name != "cvlc":
                shutil.rmtree(run_env["XDG_CONFIG_HOME"], ignore_errors=True)
            stats = last_json(out) if name != "cvlc" else None
            rows[name].append({"cpu": cpu, "rss": rss, "wall": wall, "code": code,
                               "stats": stats})
            print(f"  {name:8} round {round_ + 1}: cpu {cpu:6.2f} s  rss {rss:7.1f} MiB  "
                  f"wall {wall:5.1f} s" + (f"  {json.dumps(stats)}" if stats else ""),
                  flush=True)

    if cvlc_folder:
        shutil.rmtree(cvlc_folder, ignore_errors=True)
    if any(r["code"] != 0 or r["wall"] < args.seconds / 2 for r in rows["cvlc"]):
        print("video-vs-cvlc: cvlc did not play the clip through; its figures mean nothing",
              file=sys.stderr)

    transcoded = []
    for _ in range(args.repeat):
        _, _, out, _, _ = run_measured([bench, "--transcoded", "--seconds", "3"], env)
        stats = last_json(out)
        if stats:
            transcoded.append(stats["first_frame_ms"])

    def median(name, key):
        return statistics.median(r[key] for r in rows[name])

    print()
    print(f"clip: 1920x1080 at 30 fps, {args.seconds:g} s, medians of {args.repeat}")
    cpu_c, rss_c = median("cvlc", "cpu"), median("cvlc", "rss")
    first_local = []
    for name in [n for n, _ in players]:
        cpu_p, rss_p = median(name, "cpu"), median(name, "rss")
        stats = [r["stats"] for r in rows[name] if r["stats"]]
        dropped = [s["frames_missing"] + s["frames_replaced"] for s in stats]
        print(f"  {name}:")
        print(f"    CPU time      {cpu_p:6.2f} s   cvlc {cpu_c:6.2f} s   ratio {cpu_p / cpu_c:.2f}")
        print(f"    peak RSS      {rss_p:6.1f} MiB cvlc {rss_c:6.1f} MiB ratio {rss_p / rss_c:.2f}")
        if dropped:
            print(f"    frames dropped: {statistics.median(dropped):g} "
                  f"(per run: {', '.join(f'{d:g}' for d in dropped)}; replaced before drawn: "
                  f"{', '.join(str(s['frames_replaced']) for s in stats)})")
        if name == "player":
            first_local = [s["first_frame_ms"] for s in stats]
    if first_local:
        print(f"  first frame, local file:      {statistics.median(first_local):.0f} ms")
    if transcoded:
        print(f"  first frame, transcoded video: {statistics.median(transcoded):.0f} ms")


if __name__ == "__main__":
    main()
