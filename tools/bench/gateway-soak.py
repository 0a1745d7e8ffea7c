#!/usr/bin/env python3
"""Soak of the local gateway: 64 connections of mixed page traffic (bundle files, forwarded GETs
and POSTs) for a long time, in rounds that each open and close their connections, with the
gateway's open descriptors and resident memory sampled after every round. Loopback only.

  tools/bench/gateway-soak.py [--build build] [--minutes 60] [--round 10]
                            [--cpus 4,5:6,7]
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("bench", os.path.join(HERE, "gateway-vs-nginx.py"))
bench = importlib.util.module_from_spec(spec)
spec.loader.exec_module(bench)

MIX_LUA = """
local paths = {"/rozo/small.js", "/rozo/medium.js", "/rozo/index.html", "/rozo/desktop",
               "/bench/ping", "/bench/ping"}
local n = 0
request = function()
    n = n + 1
    local path = paths[(n % #paths) + 1]
    if n % 6 == 5 then
        return wrk.format("POST", path, {["Content-Type"] = "application/json"}, '{"kid":"k"}')
    end
    return wrk.format("GET", path)
end
"""


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(bench.ROOT, "build"))
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--round", type=int, default=10, help="seconds per wrk round")
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--cpus", help="cores for the servers and for wrk, e.g. 4,5:6,7 "
                        "(default 0,1:2,3), to keep the soak apart from a benchmark run")
    args = parser.parse_args()

    subprocess.run([os.path.join(HERE, "install-peers")], check=True)
    server_cpus, wrk_cpus = args.cpus.split(":") if args.cpus else bench.cpus()
    work = tempfile.mkdtemp(prefix="orvalle-soak-")
    lua = os.path.join(work, "mix.lua")
    with open(lua, "w") as f:
        f.write(MIX_LUA)
    servers = bench.Servers(args.build, work, server_cpus)
    pid = servers.gateway.pid
    samples = []
    try:
        start = time.time()
        first = (bench.descriptors(pid), resident_kib(pid))
        print(f"start: {first[0]} descriptors, {first[1]} KiB resident", flush=True)
        total = errors = 0
        while time.time() - start < args.minutes * 60:
            url = f"http://127.0.0.1:{servers.gateway_port}/"
            result = bench.run_wrk(url, args.connections, args.round, wrk_cpus, lua)
            total += result["requests"]
            errors += result["errors"]
            time.sleep(0.5)  # let the gateway see the round's connections close
            sample = (time.time() - start, bench.descriptors(pid), resident_kib(pid),
                      result["rps"], result["max"])
            samples.append(sample)
            print(f"{sample[0]:7.0f} s  {sample[1]:5} fds  {sample[2]:7} KiB  "
                  f"{sample[3]:8.0f} req/s  max {sample[4]:7.1f} ms", flush=True)
    finally:
        servers.stop()
        shutil.rmtree(work, ignore_errors=True)
    fds = [s[1] for s in samples]
    rss = [s[2] for s in samples]
    slowest = max((s[4] for s in samples), default=float("nan"))
    print(f"\n{len(samples)} rounds, {total} requests, {errors} errors, slowest {slowest:.1f} ms")
    print(f"descriptors: start {first[0]}, min {min(fds)}, max {max(fds)}, end {fds[-1]}")
    print(f"resident KiB: start {first[1]}, min {min(rss)}, max {max(rss)}, end {rss[-1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
