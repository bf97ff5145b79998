#!/usr/bin/env python3
"""hostile_probe.py BUILD_DIR [--loads a,b,...]: the local API against a hostile local user.

Run as root. For each load it starts orvane-sim and a registered plovet from BUILD_DIR (an optimised
build, for example build/release) in a scratch directory, with the installed configuration
(packaging/plovet.yaml: 127.0.0.1, base /api/plovet/v1; only the port and the paths are its own) and
the unit's descriptor limit, then runs the load as the user `nobody` (through setpriv) while this
script probes as root:

  stall      512 connections that each send a full head and one byte of its body, then nothing
  reconnect  560 such connections, each connecting again as soon as it is closed
  pipeline   512 connections with a small receive window pipelining GET /metrics, never reading
  bodies     450 bodies of 1 MiB less one byte sent at once to a guarded route (also --as root)
  getbodies  512 GET /healthz requests with a body of 1 MiB less one byte each
  chunkline  8 chunked GET /healthz requests, each streaming one chunk-size line that never ends

--users a,b,... runs the probe loads (stall, reconnect, pipeline) as each of these users at once
(for example a few system users made with useradd -r) instead of nobody alone.

For stall, reconnect and pipeline it times 20 probes each of a fresh GET /healthz by root, one by
nobody (the loader's own user) and a root PUT <base>/applications/sync, and prints how many were
answered within 1 s. For the body loads it
prints plovet's peak resident memory (VmHWM). The load is bounded in count and time; nothing leaves
the machine.
"""
import argparse
import json
import os
import resource
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BASE = "/api/plovet/v1"
HEALTHZ = f"GET {BASE}/healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode()
SYNC = f"PUT {BASE}/applications/sync HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n".encode()
BODY_BYTES = (1 << 20) - 1


def vm(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def timed(port, request, limit=1.0):
    """Milliseconds until the status line of a fresh connection's answer, or None past `limit`."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
            s.sendall(request)
            data = b""
            while b"\r\n" not in data:
                left = limit - (time.monotonic() - start)
                if left <= 0:
                    return None
                s.settimeout(left)
                chunk = s.recv(4096)
                if not chunk:
                    return None
                data += chunk
    except OSError:
        return None
    return (time.monotonic() - start) * 1000.0 if data.startswith(b"HTTP/1.") else None


# ---- loads (run as nobody) ----

STALL_HEADS = (f"PUT {BASE}/sched HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{{".encode(),
               f"GET {BASE}/healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{{".encode())


def load_stall(port, seconds, count=512):
    """Half on a guarded route, half on the open one: a full head, one byte of body, then nothing."""
    hold(port, count, seconds, lambda i: STALL_HEADS[i % 2])


def load_reconnect(port, seconds):
    load_stall(port, seconds, 560)


def hold(port, count, seconds, first_bytes):
    """Keeps `count` connections, each sending `first_bytes(i)` and then nothing; a closed one
    connects again at once."""
    sel = selectors.DefaultSelector()
    end = time.monotonic() + seconds

    def connect(i):
        try:
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            sel.register(s, selectors.EVENT_WRITE, (i, False))
        except OSError:
            pass

    for i in range(count):
        connect(i)
    while time.monotonic() < end:
        for key, events in sel.select(timeout=0.05):
            s = key.fileobj
            i, connected = key.data
            if not connected:
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    sel.unregister(s); s.close(); connect(i); continue
                try:
                    s.send(first_bytes(i))
                except OSError:
                    sel.unregister(s); s.close(); connect(i); continue
                sel.modify(s, selectors.EVENT_READ, (i, True))
                continue
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                sel.unregister(s); s.close(); connect(i)


def load_pipeline(port, seconds):
    request = f"GET {BASE}/metrics HTTP/1.1\r\nHost: x\r\n\r\n".encode() * 64
    conns = []
    for _ in range(512):
        try:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
            s.connect(("127.0.0.1", port))
            s.setblocking(False)
            conns.append(s)
        except OSError:
            pass
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for i, s in enumerate(conns):
            if s is None:
                try:
                    s = socket.socket()
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                    s.setblocking(False)
                    s.connect_ex(("127.0.0.1", port))
                    conns[i] = s
                except OSError:
                    continue
            try:
                s.send(request)
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                conns[i] = None
        time.sleep(0.05)


def load_bodies(port, target, method, count):
    body = b"{" + b" " * (BODY_BYTES - 2) + b"}"
    head = (f"{method} {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    statuses = {}
    lock = threading.Lock()

    def one():
        line = "no answer"
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall(head)
                try:
                    s.sendall(body)
                except OSError:
                    pass
                line = s.recv(64).split(b"\r\n", 1)[0].decode(errors="replace") or "closed"
        except OSError as e:
            line = type(e).__name__
        with lock:
            statuses[line] = statuses.get(line, 0) + 1

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"    answers: {statuses}", flush=True)


def load_chunkline(port, count=8, seconds=4.5):
    """Chunked requests whose chunk-size line (a chunk extension) goes on for `seconds`."""
    conns = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(f"GET {BASE}/healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;".encode())
        s.setblocking(False)
        conns.append(s)
    junk = b"a" * 65536
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for s in conns:
            try:
                s.send(junk)
            except OSError:
                pass
    for s in conns:
        s.close()


def run_load(name, port, seconds):
    if name == "probe-healthz":  # one probe, as the user this runs as: milliseconds or "none"
        t = timed(port, HEALTHZ)
        print("none" if t is None else f"{t:.1f}", flush=True)
    elif name == "stall":
        load_stall(port, seconds)
    elif name == "reconnect":
        load_reconnect(port, seconds)
    elif name == "pipeline":
        load_pipeline(port, seconds)
    elif name == "bodies":
        load_bodies(port, f"{BASE}/sched", "PUT", 450)
    elif name == "getbodies":
        load_bodies(port, f"{BASE}/healthz", "GET", 512)
    elif name == "chunkline":
        load_chunkline(port)


# ---- the driver (run as root) ----

class Service:
    def __init__(self, build):
        self.work = tempfile.mkdtemp(prefix="hostile-probe-")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        w = self.work
        scenario = {"registration": "cloud",
                    "localApi": {"unit": "plovet", "prefixes": [BASE, "/run"]},
                    "services": {"polm": {"applications": [], "policies": []}, "componentUnits": {}}}
        with open(f"{w}/scenario.json", "w") as f:
            json.dump(scenario, f)
        # The installed configuration, with the port and the paths of this scratch directory.
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        with open(os.path.join(root, "packaging", "plovet.yaml")) as f:
            installed = f.read().splitlines()
        own = {"port": str(self.port), "databaseFile": f"{w}/plovet.db", "orvaneSocket": f"{w}/orvane.sock"}
        lines = [f"{line.split(':', 1)[0]}: {own[line.split(':', 1)[0]]}" if line.split(":", 1)[0] in own else line
                 for line in installed]
        if not any(line.startswith(f"baseUrl: {BASE}") for line in lines):
            sys.exit(f"packaging/plovet.yaml no longer serves {BASE}")
        with open(f"{w}/plovet.yaml", "w") as f:
            f.write("\n".join(lines) + "\n")
        self.sim = subprocess.Popen([f"{build}/sim/orvane-sim", "--socket", f"{w}/orvane.sock", "--scenario",
                                     f"{w}/scenario.json", "--log", f"{w}/sim.log"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"{w}/orvane.sock") and time.monotonic() < deadline:
            time.sleep(0.05)
        # Descriptors as the unit has them (a soft limit of 1024, systemd's default for services).
        self.plovet = subprocess.Popen(["prlimit", "--nofile=1024:", f"{build}/src/app/plovet", "run",
                                        "-config", f"{w}/plovet.yaml"],
                                       env=dict(os.environ, AGENT_UNIT_LOG_DIR=w),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Registered once the guarded route answers 204 (the registration is polled every 10 s).
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as s:
                    s.sendall(SYNC)
                    if s.recv(64).startswith(b"HTTP/1.1 204"):
                        return
            except OSError:
                pass
            time.sleep(0.3)
        log = f"{w}/plovet.log"
        tail = open(log).read()[-2000:] if os.path.exists(log) else "(no log)"
        self.stop()
        sys.exit("plovet did not become registered; its log ends:\n" + tail)

    def stop(self):
        for p in (self.plovet, self.sim):
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        subprocess.run(["rm", "-rf", self.work])


def spawn_load(name, port, seconds, user):
    cmd = ["/usr/bin/python3", os.path.abspath(__file__), "--load", name, "--port", str(port),
           "--seconds", str(seconds)]
    if user != "root":
        cmd = ["setpriv", "--reuid", user, "--regid", "nogroup", "--clear-groups"] + cmd
    return subprocess.Popen(cmd, cwd="/")


def probe_load(build, name, seconds=16.0, probes=20, users=("nobody",)):
    svc = Service(build)
    try:
        loads = [spawn_load(name, svc.port, seconds, user) for user in users]
        time.sleep(3.0)  # the load takes its place first
        health, sync, own = [], [], []

        def as_nobody():
            out = subprocess.run(["setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups",
                                  "/usr/bin/python3", os.path.abspath(__file__), "--load", "probe-healthz",
                                  "--port", str(svc.port)], cwd="/", capture_output=True, text=True).stdout.strip()
            own.append(None if out in ("", "none") else float(out))

        for _ in range(probes):
            t0 = time.monotonic()
            results = {}
            threads = [threading.Thread(target=lambda: results.__setitem__("h", timed(svc.port, HEALTHZ))),
                       threading.Thread(target=lambda: results.__setitem__("s", timed(svc.port, SYNC))),
                       threading.Thread(target=as_nobody)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            health.append(results["h"]); sync.append(results["s"])
            time.sleep(max(0.0, 0.5 - (time.monotonic() - t0)))
        for load in loads:
            load.wait()
        alive = svc.plovet.poll() is None
        for label, times in (("fresh /healthz (root)", health), (f"fresh /healthz (nobody{', the loader' if 'nobody' in users else ''})", own),
                             ("root PUT sync", sync)):
            within = sum(1 for t in times if t is not None)
            print(f"  {name}{'' if users == ('nobody',) else ' by ' + ','.join(users)}: {label}: {within} of {len(times)} answered within 1 s"
                  f"{'' if alive else ' (plovet ended)'}", flush=True)
    finally:
        svc.stop()


def memory_load(build, name, user):
    svc = Service(build)
    try:
        rest = vm(svc.plovet.pid, "VmRSS")
        load = spawn_load(name, svc.port, 0, user)
        load.wait()
        print(f"  {name} as {user}: at rest {rest:.1f} MiB, peak resident {vm(svc.plovet.pid, 'VmHWM'):.1f} MiB",
              flush=True)
    finally:
        svc.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir", nargs="?")
    ap.add_argument("--loads", default="stall,reconnect,pipeline,bodies,getbodies,chunkline")
    ap.add_argument("--users", default="nobody")
    ap.add_argument("--load", help=argparse.SUPPRESS)
    ap.add_argument("--port", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--seconds", type=float, default=16.0, help=argparse.SUPPRESS)
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    if args.load:
        return run_load(args.load, args.port, args.seconds)
    if os.geteuid() != 0:
        sys.exit("run as root: the load runs as nobody, the probes as root")
    build = os.path.abspath(args.build_dir)
    for name in args.loads.split(","):
        if name in ("stall", "reconnect", "pipeline"):
            probe_load(build, name, users=tuple(args.users.split(",")))
        elif name == "bodies":
            memory_load(build, name, "nobody")
            memory_load(build, name, "root")
        elif name in ("getbodies", "chunkline"):
            memory_load(build, name, "nobody")


if __name__ == "__main__":
    main()
