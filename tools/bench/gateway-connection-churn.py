#!/usr/bin/env python3
"""Opens and closes many kept-alive connections to the local gateway and to the simulated
device, and reports how their resident memory and open descriptors move: a server that frees
the connections its clients close stays flat.

Each round opens a batch of connections at once, sends one request on each (kept alive: no
"Connection: close"), reads the replies and closes the connections from the client's side. The
gateway gets a bundle file and a forwarded GET in turn; the device gets the forwarded path
directly. Memory is read after a warm-up (allocator pools, caches) and at the end. Loopback only.

  tools/bench/gateway-connection-churn.py [--build build] [--connections 20000] [--batch 64]
"""

import argparse
import importlib.util
import os
import shutil
import socket
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("bench", os.path.join(HERE, "gateway-vs-nginx.py"))
bench = importlib.util.module_from_spec(spec)
spec.loader.exec_module(bench)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def read_reply(sock):
    """Reads one reply with a Content-Length body; returns its status."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed before the reply")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
        if name.strip().lower() == "connection" and value.strip().lower() == "close":
            raise RuntimeError("the server closed a kept-alive connection itself")
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed inside the body")
        body += chunk
    return int(lines[0].split()[1])


def churn(port, paths, count, batch):
    done = 0
    while done < count:
        conns = []
        for i in range(min(batch, count - done)):
            sock = socket.create_connection(("127.0.0.1", port))
            path = paths[(done + i) % len(paths)]
            sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            conns.append(sock)
        for sock in conns:
            status = read_reply(sock)
            if status != 200:
                raise RuntimeError(f"status {status}")
        for sock in conns:
            sock.close()
        done += len(conns)


def settle(pid, seconds=1.0):
    """Gives the server a moment to notice the last batch closing."""
    time.sleep(seconds)
    return resident_kib(pid), bench.descriptors(pid)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(bench.ROOT, "build"))
    parser.add_argument("--connections", type=int, default=20000)
    parser.add_argument("--batch", type=int, default=64)
    parser.add_argument("--warm-up", type=int, default=2000)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="orvalle-churn-")
    host = os.path.join(args.build, "tools", "orvalle-bench-host")
    root = bench.make_bundle(work)
    logs = open(os.path.join(work, "servers.log"), "w")
    import subprocess
    device = subprocess.Popen([host, "device"], stdout=subprocess.PIPE, stderr=logs, text=True)
    gateway = None
    try:
        device_port = bench.read_port(device)
        gateway = subprocess.Popen([host, "gateway", root, str(device_port)],
                                   stdout=subprocess.PIPE, stderr=logs, text=True)
        gateway_port = bench.read_port(gateway)
        targets = [("gateway", gateway.pid, gateway_port, ["/rozo/small.js", "/bench/ping"]),
                   ("device", device.pid, device_port, ["/bench/ping"])]
        print(f"{'server':8} {'connections':>11} {'KiB before':>10} {'KiB after':>10} "
              f"{'B/conn':>7} {'fds before':>10} {'fds after':>9}")
        for name, pid, port, paths in targets:
            churn(port, paths, args.warm_up, args.batch)
            rss0, fds0 = settle(pid)
            started = time.time()
            churn(port, paths, args.connections, args.batch)
            elapsed = time.time() - started
            rss1, fds1 = settle(pid)
            per = (rss1 - rss0) * 1024 / args.connections
            print(f"{name:8} {args.connections:>11} {rss0:>10} {rss1:>10} {per:>7.1f} "
                  f"{fds0:>10} {fds1:>9}   ({args.connections / elapsed:.0f} connections/s)",
                  flush=True)
    finally:
        for proc in (gateway, device):
            if proc and proc.poll() is None:
                proc.terminate()
                proc.wait(timeout=10)
        logs.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
