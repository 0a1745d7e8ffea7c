#!/usr/bin/env python3
"""Soak of the local gateway: 64 connections of mixed page traffic (bundle files, forwarded GETs
and POSTs) for a long time, in rounds that each open and close their connections, with the
gateway's open descriptors and resident memory sampled after every round. Loopback only.

Three hostile peers run beside the traffic unless --calm: a client that pipelines requests on one
connection without a pause, a client that sends its head a byte every few seconds (reconnecting
after each refusal), and a device that answers one path with a trailer section that never ends
(the device is then a small relay in front of the simulated one).

  tools/bench/gateway-soak.py [--build build] [--minutes 60] [--round 10]
                            [--cpus 4,5:6,7] [--calm]
"""

import argparse
import importlib.util
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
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


ENDLESS_PATH = "/bench/endless-trailer"


def read_message(sock, buffered):
    """One HTTP message (head and Content-Length body) from `sock`, after `buffered` bytes;
    returns (head, body, rest) or None when the peer closed."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    head, data = data[:end], data[end:]
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(data) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    return head, data[:length], data[length:]


class HostilePeers:
    """The three hostile peers of the soak. The relay (the device) and each hostile client run in
    processes of their own, so that no peer slows another down through Python's global lock."""

    NAMES = ("pipelined batches", "slow heads refused", "endless trailers")

    def __init__(self, device_port):
        self.device_port = device_port
        self.stopping = False
        self.counters = {name: multiprocessing.Value("q", 0) for name in self.NAMES}
        self.processes = []
        self.relay = socket.socket()
        self.relay.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.relay.bind(("127.0.0.1", 0))
        self.relay.listen(128)
        self.relay_port = self.relay.getsockname()[1]
        self.run_apart(self.accept_relay)

    @property
    def counts(self):
        return {name: value.value for name, value in self.counters.items()}

    def run_apart(self, target, *args):
        process = multiprocessing.Process(target=target, args=args, daemon=True)
        process.start()
        self.processes.append(process)

    def spawn(self, target, *args):
        threading.Thread(target=target, args=args, daemon=True).start()

    def count(self, name):
        with self.counters[name].get_lock():
            self.counters[name].value += 1

    # The device: the simulated one's answers, but an endless trailer for ENDLESS_PATH.
    def accept_relay(self):
        while not self.stopping:
            try:
                client, _ = self.relay.accept()
            except OSError:
                return
            self.spawn(self.relay_connection, client)

    def relay_connection(self, client):
        upstream = None
        rest = b""
        try:
            while not self.stopping:
                message = read_message(client, rest)
                if message is None:
                    return
                head, body, rest = message
                if head.split(b" ")[1].startswith(ENDLESS_PATH.encode()):
                    self.count("endless trailers")
                    client.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   b"2\r\n{}\r\n0\r\nX-Endless: ")
                    line = b"e" * 65536
                    while not self.stopping:
                        client.sendall(line)  # until the gateway hangs up
                    return
                if upstream is None:
                    upstream = socket.create_connection(("127.0.0.1", self.device_port))
                upstream.sendall(head + body)
                reply = read_message(upstream, b"")
                if reply is None:
                    return
                client.sendall(reply[0] + reply[1])
        except OSError:
            pass
        finally:
            client.close()
            if upstream is not None:
                upstream.close()

    # A client that pipelines without a pause and reads what comes back.
    def pipeline(self, port):
        request = b"GET /rozo/small.js HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port
        while not self.stopping:
            try:
                sock = socket.create_connection(("127.0.0.1", port))
            except OSError:
                time.sleep(1)
                continue

            def drain():
                try:
                    while sock.recv(1 << 20):
                        pass
                except OSError:
                    pass

            reader = threading.Thread(target=drain, daemon=True)
            reader.start()
            try:
                while not self.stopping:
                    sock.sendall(request * 256)
                    self.count("pipelined batches")
            except OSError:
                pass
            sock.close()
            reader.join()

    # A client that sends its head one byte every 5 s.
    def slow_head(self, port):
        while not self.stopping:
            try:
                sock = socket.create_connection(("127.0.0.1", port))
                sock.sendall(b"GET /rozo/index.html HTTP/1.1\r\nX-Slow: ")
                sock.settimeout(5)
                while not self.stopping:
                    try:
                        if not sock.recv(4096):
                            break
                        self.count("slow heads refused")
                    except socket.timeout:
                        sock.sendall(b"s")
            except OSError:
                pass
            finally:
                sock.close()

    # Forwards that meet the endless trailer, one after the other.
    def endless(self, port):
        request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (ENDLESS_PATH, port)).encode()
        while not self.stopping:
            try:
                sock = socket.create_connection(("127.0.0.1", port))
                sock.sendall(request)
                sock.settimeout(30)
                read_message(sock, b"")
                sock.close()
            except OSError:
                time.sleep(1)

    def start(self, gateway_port):
        self.run_apart(self.pipeline, gateway_port)
        self.run_apart(self.slow_head, gateway_port)
        self.run_apart(self.endless, gateway_port)

    def stop(self):
        self.stopping = True
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            process.join(5)
        self.relay.close()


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
    parser.add_argument("--calm", action="store_true", help="leave out the hostile peers")
    args = parser.parse_args()

    subprocess.run([os.path.join(HERE, "install-peers")], check=True)
    server_cpus, wrk_cpus = args.cpus.split(":") if args.cpus else bench.cpus()
    work = tempfile.mkdtemp(prefix="orvalle-soak-")
    lua = os.path.join(work, "mix.lua")
    with open(lua, "w") as f:
        f.write(MIX_LUA)
    hostile = None
    relay = None
    if not args.calm:
        # The gateway's device becomes the relay, which starts once the device's port is known.
        def relay(device_port):
            nonlocal hostile
            hostile = HostilePeers(device_port)
            return hostile.relay_port
    servers = bench.Servers(args.build, work, server_cpus, device_relay=relay)
    if hostile:
        hostile.start(servers.gateway_port)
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
        if hostile:
            hostile.stop()
        servers.stop()
        shutil.rmtree(work, ignore_errors=True)
    fds = [s[1] for s in samples]
    rss = [s[2] for s in samples]
    slowest = max((s[4] for s in samples), default=float("nan"))
    print(f"\n{len(samples)} rounds, {total} requests, {errors} errors, slowest {slowest:.1f} ms")
    print(f"descriptors: start {first[0]}, min {min(fds)}, max {max(fds)}, end {fds[-1]}")
    print(f"resident KiB: start {first[1]}, min {min(rss)}, max {max(rss)}, end {rss[-1]}")
    if len(samples) >= 4:
        # Least-squares slopes over the second half of the run (after the first rounds settle).
        half = samples[len(samples) // 2:]
        for index, name in ((1, "descriptors"), (2, "resident KiB")):
            xs = [s[0] / 60 for s in half]
            ys = [s[index] for s in half]
            mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
            var = sum((x - mx) ** 2 for x in xs)
            slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var if var else 0.0
            print(f"slope of {name} over the second half: {slope:+.2f} per minute")
    if hostile:
        print("hostile peers: " + ", ".join(f"{k} {v}" for k, v in hostile.counts.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
