#!/usr/bin/env python3
"""The video player beside cvlc playing the same clip on the same machine, in one run.

A 1080p30 clip of 20 s (H.264, made once into the build tree) plays in the program's player
window (build/tools/orvalle_video_bench) and in cvlc, repetitions interleaved. cvlc draws straight
to X as the player's window does (--vout=xcb_x11), its picture zoomed to the size the player
fits the clip into (the player's view size is read from a short first run of it). Each process is measured from its start to
its end (os.wait4): CPU time (user + system) and the largest resident memory; the X server is
the script's own Xvfb (1920x1080), and its CPU time over each run is counted on that run's side.
The player reports the time from the open command to its first frame on screen, and the frames
it dropped (frames the engine never delivered at the clip's rate, plus frames replaced before
they were shown); cvlc's are the frames its own statistics count as lost (late), read through
its rc interface at the end of the span, beside the frames each side showed. Each run of the
player has preferences of its own, so it plays from the start rather than resuming where an
earlier run was closed. The player, cvlc and the X server run on the same cores (--cpus, default
the first four); each run prints the load average it started at. The time to the first frame of
a transcoded device video is measured against the simulated device on 127.0.0.1.

cvlc and its video output (Debian's vlc-bin and vlc-plugin-video-output) are installed by
tools/bench/install-peers video when missing; Xvfb must be there.

  tools/bench/video-vs-cvlc.py [--build build] [--seconds 20] [--repeat 3] [--baseline BENCH]
                               [--cpus 0-3]

--baseline names another build's orvalle_video_bench (say, of the commit before a change); it
plays the clip in the same rounds, so before and after are measured side by side.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from benchrun import cpu_of, default_cpus, load_average, pinned, start_xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def run_measured(argv, env=None, ask_stats_after=None):
    """Runs argv to its end; returns (cpu seconds, peak RSS in MiB, stdout text, wall seconds,
    exit code). With ask_stats_after, the process is cvlc with its rc interface on stdin: after
    that many seconds it is asked for its statistics, then to quit."""
    started = time.monotonic()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                               stdin=subprocess.PIPE if ask_stats_after else subprocess.DEVNULL)
    asking = None
    if ask_stats_after:
        def ask():
            time.sleep(ask_stats_after)
            try:
                process.stdin.write(b"stats\n")
                process.stdin.flush()
                time.sleep(0.5)
                process.stdin.write(b"quit\n")
                process.stdin.close()
            except OSError:
                pass
        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
    output = process.stdout.read().decode(errors="replace")
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - started
    if asking:
        asking.join()
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, output, wall, process.returncode


def cvlc_stats(text):
    """cvlc's video figures from its rc interface's statistics: frames decoded, displayed, lost."""
    def number(label):
        found = re.findall(rf"{label}\s*:\s*(\d+)", text)
        return int(found[-1]) if found else None
    return {"decoded": number("video decoded"), "displayed": number("frames displayed"),
            "lost": number("frames lost")}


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
    parser.add_argument("--cpus", default=default_cpus(), help="cores for all sides")
    args = parser.parse_args()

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

    xserver, display = start_xvfb(args.cpus, "1920x1080x24")
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    env["ORVALLE_VLC_ARGS"] = "--aout=adummy"
    # The player's picture size, from a short run (which also warms the file cache for both).
    _, _, out, _, _ = run_measured(pinned(args.cpus, [bench, "--play", clip, "--seconds", "2"]),
                                   dict(env, XDG_CONFIG_HOME=tempfile.mkdtemp(
                                       prefix="orvalle-video-bench-config-")))
    first = last_json(out) or {}
    width, height = (int(v) for v in first.get("picture_size", "950x590").split("x"))
    renderer = first.get("renderer", "?")
    # cvlc sizes its window to the picture: zoomed to the size the player fits the clip into.
    zoom = min(width / 1920, height / 1080)
    cvlc = ["cvlc", "-I", "rc", "--rc-fake-tty", "--play-and-exit", "--no-video-title-show",
            "--aout=adummy", "--vout=xcb_x11", f"--zoom={zoom:.4f}", "--no-video-deco",
            "--stats", f"--run-time={args.seconds}", clip]
    cvlc, cvlc_env, cvlc_folder = as_unprivileged(cvlc, env, clip)
    cvlc = pinned(args.cpus, cvlc)
    ours = pinned(args.cpus, [bench, "--play", clip, "--seconds", str(args.seconds)])
    print(f"conditions: player, cvlc and Xvfb on cores {args.cpus}; the player's window renderer "
          f"{renderer}, its view {width}x{height}; cvlc --vout=xcb_x11 zoomed to "
          f"{round(1920 * zoom)}x{round(1080 * zoom)}; "
          f"the X server's CPU counted on each side; load average {load_average():.2f}",
          flush=True)
    rows = {"player": [], "cvlc": []}
    players = [("player", ours)]
    if args.baseline:
        rows["baseline"] = []
        players.append(("baseline", pinned(args.cpus, [args.baseline, "--play", clip,
                                                      "--seconds", str(args.seconds)])))
    for round_ in range(args.repeat):
        # Interleaved, and each round starts with another one, so drift hits all.
        order = players + [("cvlc", cvlc)]
        order = order[round_ % len(order):] + order[:round_ % len(order)]
        for name, argv in order:
            run_env = cvlc_env if name == "cvlc" else dict(env)
            if name != "cvlc":
                # Preferences of its own: the player would resume where an earlier run stopped.
                run_env["XDG_CONFIG_HOME"] = tempfile.mkdtemp(prefix="orvalle-video-bench-config-")
            load = load_average()
            x_before = cpu_of(xserver.pid)
            cpu, rss, out, wall, code = run_measured(
                argv, run_env, ask_stats_after=args.seconds - 0.5 if name == "cvlc" else None)
            x_cpu = cpu_of(xserver.pid) - x_before
            if name != "cvlc":
                shutil.rmtree(run_env["XDG_CONFIG_HOME"], ignore_errors=True)
            stats = last_json(out) if name != "cvlc" else cvlc_stats(out)
            rows[name].append({"cpu": cpu, "x": x_cpu, "rss": rss, "wall": wall, "code": code,
                               "stats": stats, "load": load})
            print(f"  {name:8} round {round_ + 1} (load {load:.2f}): cpu {cpu:6.2f} s + X server "
                  f"{x_cpu:5.2f} s  rss {rss:7.1f} MiB  wall {wall:5.1f} s"
                  + (f"  {json.dumps(stats)}" if stats else ""), flush=True)

    if cvlc_folder:
        shutil.rmtree(cvlc_folder, ignore_errors=True)
    if any(r["code"] != 0 or r["wall"] < args.seconds / 2 for r in rows["cvlc"]):
        print("video-vs-cvlc: cvlc did not play the clip through; its figures mean nothing",
              file=sys.stderr)

    transcoded = []
    for _ in range(args.repeat):
        _, _, out, _, _ = run_measured(pinned(args.cpus, [bench, "--transcoded", "--seconds", "3"]),
                                       env)
        stats = last_json(out)
        if stats:
            transcoded.append(stats["first_frame_ms"])

    xserver.terminate()
    xserver.wait()

    def median(name, key):
        return statistics.median(r[key] for r in rows[name])

    def median_with_x(name):
        return statistics.median(r["cpu"] + r["x"] for r in rows[name])

    loads = [r["load"] for rs in rows.values() for r in rs]
    print()
    print(f"clip: 1920x1080 at 30 fps, {args.seconds:g} s, medians of {args.repeat}, load average "
          f"{min(loads):.2f}-{max(loads):.2f}")
    cpu_c, rss_c, all_c = median("cvlc", "cpu"), median("cvlc", "rss"), median_with_x("cvlc")
    cvlc_lost = [r["stats"]["lost"] for r in rows["cvlc"]
                 if r["stats"] and r["stats"].get("lost") is not None]
    cvlc_shown = [r["stats"]["displayed"] for r in rows["cvlc"]
                  if r["stats"] and r["stats"].get("displayed") is not None]
    first_local = []
    for name in [n for n, _ in players]:
        cpu_p, rss_p, all_p = median(name, "cpu"), median(name, "rss"), median_with_x(name)
        stats = [r["stats"] for r in rows[name] if r["stats"]]
        dropped = [s["frames_missing"] + s["frames_replaced"] for s in stats]
        print(f"  {name}:")
        print(f"    CPU time, X server counted {all_p:6.2f} s   cvlc {all_c:6.2f} s   ratio "
              f"{all_p / all_c:.2f}")
        print(f"    CPU time, process alone    {cpu_p:6.2f} s   cvlc {cpu_c:6.2f} s   ratio "
              f"{cpu_p / cpu_c:.2f}")
        print(f"    peak RSS      {rss_p:6.1f} MiB cvlc {rss_c:6.1f} MiB ratio {rss_p / rss_c:.2f}")
        if dropped:
            print(f"    frames dropped: {statistics.median(dropped):g} "
                  f"(per run: {', '.join(f'{d:g}' for d in dropped)}; replaced before drawn: "
                  f"{', '.join(str(s['frames_replaced']) for s in stats)}); frames shown: "
                  f"{', '.join(str(s['frames_shown']) for s in stats)}")
        if name == "player":
            first_local = [s["first_frame_ms"] for s in stats]
    if cvlc_lost:
        print(f"  cvlc frames dropped (lost): {statistics.median(cvlc_lost):g} (per run: "
              f"{', '.join(str(d) for d in cvlc_lost)}); frames shown: "
              f"{', '.join(str(d) for d in cvlc_shown)}")
    else:
        print("  cvlc frames dropped: its statistics did not come back")
    if first_local:
        print(f"  first frame, local file:      {statistics.median(first_local):.0f} ms")
    if transcoded:
        print(f"  first frame, transcoded video: {statistics.median(transcoded):.0f} ms")


if __name__ == "__main__":
    main()
