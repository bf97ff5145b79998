#!/usr/bin/env python3
"""edge_probe.py BUILD_DIR: figures of the local API's edges for a real `plovet run`.

Starts orvane-sim and plovet from BUILD_DIR (for example build/release) in a scratch directory, the
agent left unregistered, then on 127.0.0.1 only:
  1. holds N idle connections (default 1000) and reports plovet's threads and descriptors, and how
     long /healthz takes for a new client meanwhile;
  2. sends R rounds (default 3) of C concurrent requests (default 200) with a 1 MiB body each and
     reports plovet's resident memory before, after each round, and a few seconds after the last;
  3. with --trickle N: N connections that each trickle a request head (one byte every 0.5 s,
     reconnecting when closed) while fresh /healthz probes are timed (answered within 1 s or not);
  4. with --notices N (the agent registered, one application whose unit answers its deployment
     after 20 s): N feature notices sent while that push runs, then fresh /healthz and /sched
     probes are timed.
With --registered the agent is registered, so that the handlers read the bodies (--body-kind: one
object padded with spaces, an object with a long array, or the padded object sent in 1 KiB chunks);
--wrap runs plovet under another program (for example "heaptrack -o FILE").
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


def timed_probe(port, request, limit=1.0):
    """Milliseconds until the status line of a fresh connection's answer, or None past `limit`."""
    start = time.monotonic()
    try:
        line = exchange(port, request, timeout=limit)
    except OSError:
        return None
    return (time.monotonic() - start) * 1000.0 if line.startswith("HTTP/1.1") else None


HEALTHZ = b"GET /api/plovet/v1/healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
SCHED = (b"PUT /api/plovet/v1/sched HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 9\r\n\r\n"
         b'{"id":""}')


def report_probes(name, times):
    within = [t for t in times if t is not None and t <= 1000.0]
    shown = ", ".join("timeout" if t is None else f"{t:.1f}" for t in times)
    print(f"{name}: {len(within)} of {len(times)} answered within 1 s ({shown} ms)")


def trickle_phase(port, pid, count, seconds=20.0, probes=15):
    head = b"GET /api/plovet/v1/healthz HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 4096
    conns = {}
    stop = threading.Event()

    def trickler():
        import selectors
        for i in range(count):
            conns[i] = [None, 0]
        while not stop.is_set():
            for i, state in conns.items():
                if stop.is_set():
                    break
                if state[0] is None:
                    try:
                        state[0] = socket.create_connection(("127.0.0.1", port), timeout=1)
                        state[0].setblocking(False)
                        state[1] = 0
                    except OSError:
                        continue
                try:
                    state[0].send(head[state[1] % len(head):state[1] % len(head) + 1])
                    state[1] += 1
                except OSError:
                    state[0].close()
                    state[0] = None
            stop.wait(0.5)
        for state in conns.values():
            if state[0] is not None:
                state[0].close()

    t = threading.Thread(target=trickler)
    t.start()
    time.sleep(3.0)
    times = []
    for _ in range(probes):
        times.append(timed_probe(port, HEALTHZ))
        time.sleep(max(0.0, seconds / probes - 1.0))
    tasks, fds, rss = proc_figures(pid)
    stop.set()
    t.join()
    print(f"{count} trickling clients: threads {tasks}, descriptors {fds}, RSS {rss:.1f} MiB")
    report_probes("/healthz under the trickle", times)


def notices_phase(port, count):
    request = (b"POST /api/plovet/v1/invalidate_features HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
               b"POST /api/plovet/v1/available_features HTTP/1.1\r\nHost: x\r\nContent-Length: 15\r\n\r\n"
               b'{"features":[]}')
    held = []
    for i in range(count):
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=5)
            c.sendall(request[i % 2])
            held.append(c)
        except OSError as e:
            print(f"notice {i} not sent: {e}")
    time.sleep(1.0)
    answered = {}
    for c in held:
        c.settimeout(0.01)
        try:
            line = c.recv(64).split(b"\r\n", 1)[0].decode(errors="replace") or "closed"
        except OSError:
            line = "waiting"
        answered[line] = answered.get(line, 0) + 1
    print(f"{count} notices after 1 s: {answered}")
    report_probes("/healthz while the notices wait", [timed_probe(port, HEALTHZ) for _ in range(5)])
    report_probes("/sched while the notices wait", [timed_probe(port, SCHED) for _ in range(5)])
    for c in held:
        c.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--idle", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--concurrency", type=int, default=200)
    ap.add_argument("--body-bytes", type=int, default=1 << 20)
    ap.add_argument("--settle", type=float, default=3.0, help="seconds to wait after the last round")
    ap.add_argument("--registered", action="store_true", help="the agent registered: the handlers read the bodies")
    ap.add_argument("--body-kind", choices=["spaces", "array", "chunked"], default="spaces",
                    help="spaces: one object padded with spaces; array: an object with a long array of small texts")
    ap.add_argument("--wrap", default="", help="a command that runs plovet (for example heaptrack -o FILE)")
    ap.add_argument("--trickle", type=int, default=0, help="trickling clients after the bursts (0: none)")
    ap.add_argument("--notices", type=int, default=0,
                    help="feature notices during a slow push (0: none; only this phase runs)")
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, max(args.idle, args.trickle) + 1024)), hard))
    build = os.path.abspath(args.build_dir)
    work = tempfile.mkdtemp(prefix="edge-probe-")
    port = free_port()
    scenario = {"registration": "none",
                "localApi": {"unit": "plovet", "prefixes": ["/api/plovet/v1", "/run"]},
                "services": {"polm": {"applications": [], "policies": []}, "componentUnits": {}}}
    extra = ""
    if args.registered:
        scenario["registration"] = "cloud"
    if args.notices:
        scenario["registration"] = "cloud"
        scenario["services"]["polm"] = {
            "applications": [{"id": "app-slow", "context": {"id": "m", "type": "machine"},
                              "policy": {"id": "pol-slow", "type": "policy.slow"}, "enabled": True,
                              "sequenceId": 1}],
            "policies": [{"id": "pol-slow", "type": "policy.slow", "enabled": True, "sequenceId": 1,
                          "settings": {}}]}
        scenario["services"]["componentUnits"] = {"/api/slow/v1": {"deployment": {"status": 204, "delayMs": 20000}}}
        extra = "policyMapping:\n  policy.slow:\n    - uri: /api/slow/v1\nunitRequestTimeout: 60s\n"
    with open(os.path.join(work, "scenario.json"), "w") as f:
        json.dump(scenario, f)
    with open(os.path.join(work, "plovet.yaml"), "w") as f:
        f.write(f"unitName: plovet\naddress: 127.0.0.1\nport: {port}\nbaseUrl: /api/plovet/v1\n"
                f"databaseFile: {work}/plovet.db\nlog:\n  type: file\n  level: info\n  format: json\n"
                f"pullInterval: 1h\npushInterval: {'1s' if args.notices else '1h'}\nreportInterval: 1h\n"
                f"orvaneSocket: {work}/orvane.sock\n" + extra)
    sim = subprocess.Popen([f"{build}/sim/orvane-sim", "--socket", f"{work}/orvane.sock", "--scenario",
                            f"{work}/scenario.json", "--log", f"{work}/sim.log"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    plovet = None
    pid = None
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(f"{work}/orvane.sock") and time.monotonic() < deadline:
            time.sleep(0.05)
        env = dict(os.environ, AGENT_UNIT_LOG_DIR=work)
        plovet = subprocess.Popen(args.wrap.split() + [f"{build}/src/app/plovet", "run", "-config", f"{work}/plovet.yaml"], env=env,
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
        if args.wrap:  # the wrapper's child that runs plovet
            for _ in range(100):
                kids = [int(k) for t in os.listdir(f"/proc/{pid}/task")
                        for k in open(f"/proc/{pid}/task/{t}/children").read().split()]
                named = [k for k in kids if "plovet" in open(f"/proc/{k}/cmdline").read()]
                if named:
                    pid = named[0]
                    break
                time.sleep(0.05)
        print(f"plovet pid {pid} on 127.0.0.1:{port}; at rest: threads %d, descriptors %d, RSS %.1f MiB"
              % proc_figures(pid))
        if args.notices:
            # The registration is read 10 s after the start; the push then waits for the slow unit.
            deadline = time.monotonic() + 40
            log = os.path.join(work, "plovet.log")
            while time.monotonic() < deadline:
                if os.path.exists(log) and '"uri":"/api/slow/v1/deployment"' in open(log).read():
                    break
                time.sleep(0.2)
            time.sleep(1.0)
            notices_phase(port, args.notices)
            return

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

        if args.body_kind == "array":
            item = b'"ab",'
            n = max(1, (args.body_bytes - 20) // len(item))
            body = b'{"id":"","pad":[' + item * (n - 1) + b'"ab"]}'
        else:
            body = b"{" + b" " * (args.body_bytes - 2) + b"}"
        if args.registered:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if " 400" in exchange(port, SCHED):
                    break
                time.sleep(0.2)
        request = (b"PUT /api/plovet/v1/sched HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                   b"Connection: close\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        if args.body_kind == "chunked":
            chunks = b"".join(b"%x\r\n" % len(body[i:i + 1024]) + body[i:i + 1024] + b"\r\n"
                              for i in range(0, len(body), 1024))
            request = (b"PUT /api/plovet/v1/sched HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       b"Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + b"0\r\n\r\n")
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
        if args.trickle:
            trickle_phase(port, pid, args.trickle)
    finally:
        if plovet is not None and args.wrap and pid != plovet.pid:
            os.kill(pid, signal.SIGINT)
            plovet.wait(60)
        for p in (plovet, sim):
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()


if __name__ == "__main__":
    main()
