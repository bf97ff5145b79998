#!/usr/bin/env python3
"""edge_probe.py BUILD_DIR: figures of the local API's edges for a real `plovet run`.

Starts orvane-sim and plovet from BUILD_DIR (for example build/release) in a scratch directory, the
agent left unregistered, then on 127.0.0.1 only:
  1. holds N idle connections (default 1000) and reports plovet's threads and descriptors, and how
     long /healthz takes for a new client meanwhile;
  2. sends R rounds (default 3) of C concurrent requests (default 200) with a 1 MiB body each and
     reports plovet's resident memory before, after each round, and a few seconds after the last.
The load is bounded in count and time; nothing leaves the machine.
"""
import argparse
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_figures(pid):
    tasks = len(os.listdir(f"/proc/{pid}/task"))
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    rss_kib = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss_kib = int(line.split()[1])
    return tasks, fds, rss_kib / 1024.0


def exchange(port, request, timeout=10.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return data.split(b"\r\n", 1)[0].decode(errors="replace")


def healthz_ms(port):
    start = time.monotonic()
    line = exchange(port, b"GET /api/plovet/v1/healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    return (time.monotonic() - start) * 1000.0, line


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--idle", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--concurrency", type=int, default=200)
    ap.add_argument("--body-bytes", type=int, default=1 << 20)
    ap.add_argument("--settle", type=float, default=3.0, help="seconds to wait after the last round")
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, args.idle + 512)), hard))
    build = os.path.abspath(args.build_dir)
    work = tempfile.mkdtemp(prefix="edge-probe-")
    port = free_port()
    scenario = {"registration": "none",
                "localApi": {"unit": "plovet", "prefixes": ["/api/plovet/v1", "/run"]},
                "services": {"polm": {"applications": [], "policies": []}, "componentUnits": {}}}
    with open(os.path.join(work, "scenario.json"), "w") as f:
        json.dump(scenario, f)
    with open(os.path.join(work, "plovet.yaml"), "w") as f:
        f.write(f"unitName: plovet\naddress: 127.0.0.1\nport: {port}\nbaseUrl: /api/plovet/v1\n"
                f"databaseFile: {work}/plovet.db\nlog:\n  type: file\n  level: info\n  format: json\n"
                f"pullInterval: 1h\npushInterval: 1h\nreportInterval: 1h\norvaneSocket: {work}/orvane.sock\n")
    sim = subprocess.Popen([f"{build}/sim/orvane-sim", "--socket", f"{work}/orvane.sock", "--scenario",
                            f"{work}/scenario.json", "--log", f"{work}/sim.log"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    plovet = None
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(f"{work}/orvane.sock") and time.monotonic() < deadline:
            time.sleep(0.05)
        env = dict(os.environ, AGENT_UNIT_LOG_DIR=work)
        plovet = subprocess.Popen([f"{build}/src/app/plovet", "run", "-config", f"{work}/plovet.yaml"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                if " 200" in healthz_ms(port)[1]:
                    break
            except OSError:
                pass
            if time.monotonic() > deadline or plovet.poll() is not None:
                sys.exit("plovet did not answer /healthz")
            time.sleep(0.1)
        pid = plovet.pid
        print(f"plovet pid {pid} on 127.0.0.1:{port}; at rest: threads %d, descriptors %d, RSS %.1f MiB"
              % proc_figures(pid))

        conns = []
        for _ in range(args.idle):
            try:
                conns.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            except OSError as e:
                print(f"connect failed after {len(conns)}: {e}")
                break
        time.sleep(1.0)
        alive = plovet.poll() is None
        tasks, fds, rss = proc_figures(pid) if alive else (0, 0, 0)
        print(f"{len(conns)} idle connections: threads {tasks}, descriptors {fds}, RSS {rss:.1f} MiB")
        times = []
        for _ in range(5):
            try:
                ms, line = healthz_ms(port)
                times.append(ms)
            except OSError as e:
                line = str(e)
            if " 200" not in line:
                print(f"/healthz failed: {line}")
        if times:
            print("/healthz for a new client meanwhile: " + ", ".join(f"{t:.1f}" for t in times) + " ms")
        for c in conns:
            c.close()
        time.sleep(1.0)
        if plovet.poll() is not None:
            sys.exit(f"plovet ended during the idle phase (status {plovet.returncode})")

        body = b"{" + b" " * (args.body_bytes - 2) + b"}"
        request = (b"PUT /api/plovet/v1/sched HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                   b"Connection: close\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        print("before the bursts: RSS %.1f MiB" % proc_figures(pid)[2])
        for r in range(args.rounds):
            statuses = {}
            lock = threading.Lock()

            def one():
                try:
                    line = exchange(port, request, timeout=30)
                except OSError as e:
                    line = type(e).__name__
                with lock:
                    statuses[line] = statuses.get(line, 0) + 1

            threads = [threading.Thread(target=one) for _ in range(args.concurrency)]
            for t in threads:
                t.start()
            peak = 0.0
            while any(t.is_alive() for t in threads):
                peak = max(peak, proc_figures(pid)[2])
                time.sleep(0.02)
            for t in threads:
                t.join()
            tasks, fds, rss = proc_figures(pid)
            print(f"round {r + 1}: answers {statuses}; peak RSS {peak:.1f} MiB, after {rss:.1f} MiB, threads {tasks}")
        time.sleep(args.settle)
        print("%.0f s after the last round: threads %d, descriptors %d, RSS %.1f MiB" %
              ((args.settle,) + proc_figures(pid)))
    finally:
        for p in (plovet, sim):
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()


if __name__ == "__main__":
    main()
