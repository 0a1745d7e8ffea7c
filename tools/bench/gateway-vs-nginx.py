#!/usr/bin/env python3
"""The local gateway beside nginx doing the same job on the same machine, in one run.

Both serve the same copy of the web bundle (plus a 10 KiB, a 300 KiB and a 5 MiB file) and both
forward /bench/ping to the same simulated device (nginx as a reverse proxy with kept-alive
upstream connections). nginx is set up as its documentation advises for static files (no access
log, open_file_cache, sendfile, tcp_nopush) and runs as many workers as the gateway has threads
that serve requests (counted under a short load before the run: the threads that took a tenth
or more of its CPU). wrk loads each in turn, repetitions interleaved, both servers pinned to the
same cores and wrk to others; each run prints the load average it started at. Reported as ratios
gateway / nginx: requests per second, p50 and p99 latency, CPU time per request (from
/proc/<pid>/stat of the server processes), the slowest request.

Everything listens on 127.0.0.1 only; nginx runs from a temporary prefix, never as a service.

  tools/bench/gateway-vs-nginx.py [--build build] [--duration 3] [--repeat 3] [--only forwarded]
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICKS = os.sysconf("SC_CLK_TCK")

NGINX_CONF = """
{user}
worker_processes {workers};
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    open_file_cache max=1000 inactive=60s;
    open_file_cache_valid 60s;
    open_file_cache_errors on;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_requests 1000000;
    types {{ text/html html; text/javascript js; text/css css; application/wasm wasm; }}
    upstream device {{ server 127.0.0.1:{device}; keepalive 64; }}
    server {{
        listen 127.0.0.1:{port};
        root {root};
        etag on;
        add_header Cache-Control no-cache;
        location /bench/ {{
            proxy_pass http://device;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }}
        location /rozo/ {{ try_files $uri $uri/index.html /index.html; }}
    }}
}}
"""

POST_LUA = """
wrk.method = "POST"
wrk.body = '{"kid":"k"}'
wrk.headers["Content-Type"] = "application/json"
"""


def cpus():
    """Cores for the servers and for wrk, kept apart."""
    count = os.cpu_count() or 2
    if count >= 4:
        return "0,1", "2,3"
    return "0", str(count - 1)


def process_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def thread_ticks(pid):
    """CPU ticks of each thread of a process, by thread id."""
    ticks = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return ticks
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[tid] = int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return ticks


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def descriptors(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def to_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s)", text)
    if not m:
        return float("nan")
    value, unit = float(m.group(1)), m.group(2)
    return value / 1000 if unit == "us" else value * 1000 if unit == "s" else value


def run_wrk(url, connections, duration, wrk_cpus, lua=None):
    threads = min(connections, 2)
    cmd = ["taskset", "-c", wrk_cpus, "wrk", f"-t{threads}", f"-c{connections}",
           f"-d{duration}s", "--latency", "--timeout", "10s"]
    if lua:
        cmd += ["-s", lua]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, timeout=duration + 60).stdout
    result = {"rps": 0.0, "p50": float("nan"), "p99": float("nan"), "max": float("nan"),
              "requests": 0, "errors": 0}
    m = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if m:
        result["rps"] = float(m.group(1))
    m = re.search(r"(\d+) requests in", out)
    if m:
        result["requests"] = int(m.group(1))
    for key, label in (("p50", "50%"), ("p99", "99%")):
        m = re.search(rf"^\s+{re.escape(label)}\s+(\S+)", out, re.M)
        if m:
            result[key] = to_ms(m.group(1))
    m = re.search(r"Latency\s+\S+\s+\S+\s+(\S+)", out)
    if m:
        result["max"] = to_ms(m.group(1))
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if m:
        result["errors"] += int(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        result["errors"] += sum(int(x) for x in m.groups())
    return result


def start(cmd, server_cpus, **kw):
    return subprocess.Popen(["taskset", "-c", server_cpus] + cmd, **kw)


def read_port(proc):
    line = proc.stdout.readline()
    m = re.match(r"port (\d+)", line or "")
    if not m:
        raise RuntimeError(f"no port from {proc.args}: {line!r}")
    return int(m.group(1))


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, seconds=10):
    import socket
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


def make_bundle(work):
    root = os.path.join(work, "webProduct")
    shutil.copytree(os.path.join(ROOT, "resources", "webProduct"), root)
    for name, size in (("small.js", 10 * 1024), ("medium.js", 300 * 1024),
                       ("large.wasm", 5 * 1024 * 1024)):
        with open(os.path.join(root, "rozo", name), "wb") as f:
            f.write(os.urandom(size))
    return root


class Servers:
    """The device, the gateway and nginx, started once for the whole run."""

    def __init__(self, build, work, server_cpus, device_relay=None):
        host = os.path.join(build, "tools", "orvalle-bench-host")
        self.root = make_bundle(work)
        self.logs = open(os.path.join(work, "servers.log"), "w")
        self.device = start([host, "device"], server_cpus, stdout=subprocess.PIPE,
                            stderr=self.logs, text=True)
        self.device_port = read_port(self.device)
        # The gateway's device: the simulated one, or a relay in front of it (the soak's).
        gateway_device = device_relay(self.device_port) if device_relay else self.device_port
        self.gateway = start([host, "gateway", self.root, str(gateway_device)], server_cpus,
                             stdout=subprocess.PIPE, stderr=self.logs, text=True)
        self.gateway_port = read_port(self.gateway)
        self.work = work
        self.server_cpus = server_cpus
        self.nginx = None
        self.workers = 0

    def start_nginx(self, workers):
        work, server_cpus = self.work, self.server_cpus
        self.workers = workers
        prefix = os.path.join(work, "nginx")
        os.makedirs(prefix)
        self.nginx_port = free_port()
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            # As root, nginx would hand its worker to "nobody", who cannot read the private
            # temporary folder.
            user = "user root;" if os.geteuid() == 0 else ""
            f.write(NGINX_CONF.format(user=user, prefix=prefix, port=self.nginx_port,
                                      device=self.device_port, root=self.root,
                                      workers=workers))
        self.nginx = start(["nginx", "-p", prefix, "-c", conf, "-e", prefix + "/error.log"],
                           server_cpus, stdout=self.logs, stderr=self.logs)
        wait_listening(self.nginx_port)

    def nginx_pids(self):
        kids = subprocess.run(["pgrep", "-P", str(self.nginx.pid)], capture_output=True,
                              text=True).stdout.split()
        return [self.nginx.pid] + [int(k) for k in kids]

    def pids(self, name):
        return [self.gateway.pid] if name == "gateway" else self.nginx_pids()

    def port(self, name):
        return self.gateway_port if name == "gateway" else self.nginx_port

    def stop(self):
        procs = [p for p in (self.gateway, self.nginx, self.device) if p]
        for proc in procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM if proc is not self.nginx else signal.SIGQUIT)
        for proc in procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        self.logs.close()


SCENARIOS = [
    # name, path, connections, post
    ("static 10 KiB", "/rozo/small.js", 1, False),
    ("static 10 KiB", "/rozo/small.js", 8, False),
    ("static 10 KiB", "/rozo/small.js", 64, False),
    ("static 300 KiB", "/rozo/medium.js", 1, False),
    ("static 300 KiB", "/rozo/medium.js", 8, False),
    ("static 300 KiB", "/rozo/medium.js", 64, False),
    ("static 5 MiB", "/rozo/large.wasm", 64, False),
    ("forwarded GET", "/bench/ping", 1, False),
    ("forwarded GET", "/bench/ping", 16, False),
    ("forwarded POST", "/bench/ping", 1, True),
    ("forwarded POST", "/bench/ping", 16, True),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--duration", type=int, default=3, help="seconds per wrk run")
    parser.add_argument("--repeat", type=int, default=3, help="interleaved repetitions")
    parser.add_argument("--json", help="also write the results to this file")
    parser.add_argument("--only", help="run only the scenarios whose name contains this text")
    args = parser.parse_args()
    scenarios = [s for s in SCENARIOS if not args.only or args.only in s[0]]

    subprocess.run([os.path.join(HERE, "install-peers")], check=True)
    server_cpus, wrk_cpus = cpus()
    work = tempfile.mkdtemp(prefix="orvalle-bench-")
    lua = os.path.join(work, "post.lua")
    with open(lua, "w") as f:
        f.write(POST_LUA)
    servers = Servers(args.build, work, server_cpus)
    runs = {}
    loads = []
    try:
        # The gateway's serving threads, under a short load of each kind of request.
        before = thread_ticks(servers.gateway.pid)
        for path, post in (("/rozo/small.js", False), ("/bench/ping", False),
                           ("/bench/ping", True)):
            run_wrk(f"http://127.0.0.1:{servers.gateway_port}{path}", 8, 1, wrk_cpus,
                    lua if post else None)
        after = thread_ticks(servers.gateway.pid)
        used = {tid: after[tid] - before.get(tid, 0) for tid in after}
        total = sum(used.values()) or 1
        workers = max(1, sum(1 for t in used.values() if t * 10 >= total))
        servers.start_nginx(workers)
        print(f"conditions: servers on cores {server_cpus}, wrk on cores {wrk_cpus}; the gateway "
              f"serves on {workers} thread(s), nginx runs {workers} worker(s) with access_log "
              f"off, open_file_cache, sendfile, tcp_nopush; {args.duration} s per run, "
              f"{args.repeat} interleaved repetitions; load average {load_average():.2f}",
              flush=True)
        for rep in range(args.repeat):
            for index, (name, path, conns, post) in enumerate(scenarios):
                order = ["nginx", "gateway"] if (rep + index) % 2 == 0 else ["gateway", "nginx"]
                for server in order:
                    load = load_average()
                    loads.append(load)
                    url = f"http://127.0.0.1:{servers.port(server)}{path}"
                    pids = servers.pids(server)
                    before = process_ticks(pids)
                    result = run_wrk(url, conns, args.duration, wrk_cpus, lua if post else None)
                    used = process_ticks(pids) - before
                    result["cpu_us"] = (used / TICKS * 1e6 / result["requests"]
                                        if result["requests"] else float("nan"))
                    runs.setdefault((name, conns, server), []).append(result)
                    print(f"rep {rep + 1} {name:15} c={conns:<3} {server:8} "
                          f"{result['rps']:10.0f} req/s  p50 {result['p50']:8.3f} ms  "
                          f"p99 {result['p99']:8.3f} ms  max {result['max']:8.1f} ms  "
                          f"cpu {result['cpu_us']:7.1f} us/req  errors {result['errors']}  "
                          f"load {load:.2f}",
                          flush=True)
        fds = {"gateway": descriptors(servers.gateway.pid),
               "nginx": sum(descriptors(p) for p in servers.nginx_pids())}
    finally:
        servers.stop()
        shutil.rmtree(work, ignore_errors=True)

    print(f"\nmedians of {args.repeat}, load average {min(loads):.2f}-{max(loads):.2f} over the "
          f"runs; ratio gateway / nginx (throughput: higher is better; others: lower)")
    print(f"{'scenario':15} {'conns':>5} {'req/s':>7} {'p50':>7} {'p99':>7} {'cpu/req':>8} "
          f"{'gw max ms':>10} {'gw req/s':>10} {'nginx req/s':>12}")
    table = []
    for name, _, conns, _ in scenarios:
        med = {}
        for server in ("gateway", "nginx"):
            rs = runs[(name, conns, server)]
            med[server] = {k: statistics.median(r[k] for r in rs)
                           for k in ("rps", "p50", "p99", "cpu_us")}
            med[server]["max"] = max(r["max"] for r in rs)
            med[server]["errors"] = sum(r["errors"] for r in rs)
        g, n = med["gateway"], med["nginx"]
        row = {"scenario": name, "connections": conns,
               "throughput": g["rps"] / n["rps"] if n["rps"] else float("nan"),
               "p50": g["p50"] / n["p50"] if n["p50"] else float("nan"),
               "p99": g["p99"] / n["p99"] if n["p99"] else float("nan"),
               "cpu": g["cpu_us"] / n["cpu_us"] if n["cpu_us"] else float("nan"),
               "gateway": g, "nginx": n}
        table.append(row)
        print(f"{name:15} {conns:>5} {row['throughput']:7.2f} {row['p50']:7.2f} "
              f"{row['p99']:7.2f} {row['cpu']:8.2f} {g['max']:10.1f} {g['rps']:10.0f} "
              f"{n['rps']:12.0f}" + (f"  (errors gw {g['errors']}, nginx {n['errors']})"
                                     if g["errors"] or n["errors"] else ""))
    print(f"\nopen descriptors after the run: gateway {fds['gateway']}, nginx {fds['nginx']}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": table, "descriptors": fds}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
