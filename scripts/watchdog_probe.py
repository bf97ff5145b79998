#!/usr/bin/env python3
"""watchdog_probe.py BUILD_DIR WORK_DIR RETRY_AFTER: how the running service keeps its watchdog fed
while the policy manager asks it to wait.

Starts the stand-in (one application whose unit refuses every deployment, so that each push tries
again) and `plovet run` with honorRetryAfter, pushes every 2 s, reports every 3 s, pullInterval 5m
and WATCHDOG_USEC of 20 s, its NOTIFY_SOCKET a datagram socket of this probe that timestamps every
WATCHDOG=1. Once the first pull is done, the policy manager's listing answers 429 with
`Retry-After: RETRY_AFTER` once, and a pull is requested. Prints the longest gap between two
keep-alives, the deployments sent during the asked wait, and when the next listing
came; exits 1 when the gap reaches the watchdog, nothing was deployed during the wait, or the held
pull did not run once the wait had passed."""
import json, os, socket, subprocess, sys, threading, time

build, work, retry_after = sys.argv[1], sys.argv[2], int(sys.argv[3])
WATCHDOG = 20.0
os.makedirs(work, exist_ok=True)
sock_path = os.path.join(work, "orvane.sock")
notify_path = os.path.join(work, "notify.sock")
for p in (sock_path, notify_path):
    if os.path.exists(p):
        os.unlink(p)

scenario = {
    "registration": "cloud",
    "services": {
        "polm": {
            "applications": [{"id": "app-1", "context": {"id": "ctx-1", "type": "machine"},
                              "policy": {"id": "pol-1", "type": "policy.firewall"}, "enabled": True,
                              "sequenceId": 1}],
            "policies": [{"id": "pol-1", "type": "policy.firewall", "enabled": True, "sequenceId": 1,
                          "settings": {}}],
        },
        "componentUnits": {"/api/firewall/v1": {"deployment": {"status": 503}}},
    },
}
with open(os.path.join(work, "scenario.json"), "w") as f:
    json.dump(scenario, f)
with open(os.path.join(work, "plovet.yaml"), "w") as f:
    f.write(f"""unitName: plovet
address: 127.0.0.1
port: 0
baseUrl: /api/plovet/v1
databaseFile: {work}/plovet.db
orvaneSocket: {sock_path}
log:
  type: file
  level: info
honorRetryAfter: true
pullInterval: 5m
pushInterval: 2s
reportInterval: 3s
reportPolicies: [policy.firewall]
deployBackoff:
  initialInterval: 1s
  ceiling: 2s
policyMapping:
  policy.firewall:
    - uri: /api/firewall/v1
""")

alive = []
notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
notify.bind(notify_path)


def listen():
    while True:
        data = notify.recv(4096)
        if b"WATCHDOG=1" in data:
            alive.append(time.time())


threading.Thread(target=listen, daemon=True).start()

sim = subprocess.Popen([os.path.join(build, "sim/orvane-sim"), "--socket", sock_path, "--scenario",
                        os.path.join(work, "scenario.json"), "--log", os.path.join(work, "sim.log")],
                       stdout=open(os.path.join(work, "sim.out"), "w"), stderr=subprocess.STDOUT)
plovet = None


def sim_call(method, path, body=None):
    args = ["curl", "-sf", "--unix-socket", sock_path, "-X", method, "http://sim" + path]
    if body is not None:
        args += ["-H", "Content-Type: application/json", "-d", json.dumps(body)]
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def requests():
    out = []
    with open(os.path.join(work, "sim.log")) as f:
        for line in f:
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    return out


def listings():
    return [r["receivedAtMs"] / 1000 for r in requests()
            if r["method"] == "GET" and r["path"] == "/api/policy_management/v2/applications"]


def wait_for(cond, limit, what):
    end = time.time() + limit
    while time.time() < end:
        if cond():
            return
        time.sleep(0.2)
    raise SystemExit(f"probe: timed out waiting for {what}")


try:
    wait_for(lambda: os.path.exists(sock_path), 10, "the stand-in")
    env = dict(os.environ, AGENT_UNIT_LOG_DIR=work, NOTIFY_SOCKET=notify_path, WATCHDOG_USEC=str(int(WATCHDOG * 1e6)))
    env.pop("WATCHDOG_PID", None)
    plovet = subprocess.Popen([os.path.join(build, "src/app/plovet"), "run", "-config", os.path.join(work, "plovet.yaml")],
                              env=env, stdout=open(os.path.join(work, "plovet.out"), "w"), stderr=subprocess.STDOUT)
    wait_for(lambda: len(listings()) > 0, 40, "the first pull")
    time.sleep(3)
    location = json.loads(sim_call("GET", "/_sim/units/plovet"))["location"]
    sim_call("POST", "/_sim/faults", {"path": "/api/policy_management/v2/applications", "method": "GET",
                                      "status": 429, "headers": {"Retry-After": str(retry_after)}, "times": 1})
    before = len(listings())
    asked_at = time.time()
    subprocess.run(["curl", "-s", "-X", "PUT", location + "/api/plovet/v1/applications/sync"], check=True,
                   capture_output=True)
    wait_for(lambda: len(listings()) > before, 10, "the refused listing")
    refused_at = listings()[before]
    wait_for(lambda: len(listings()) > before + 1, retry_after + 30, "the held pull")
    held_at = listings()[before + 1]
    time.sleep(5)
    reqs = requests()
    during = [r for r in reqs if refused_at < r["receivedAtMs"] / 1000 < refused_at + retry_after]
    deployments = sum(1 for r in during if r["path"] == "/api/firewall/v1/deployment")
    pts = [t for t in alive if t >= asked_at - 10]
    gap = max(b - a for a, b in zip(pts, pts[1:])) if len(pts) > 1 else float("inf")
    print(f"Retry-After {retry_after}: longest keep-alive gap {gap:.1f} s (watchdog {WATCHDOG:.0f} s), "
          f"{deployments} deployments during the wait, "
          f"held pull {held_at - refused_at:.1f} s after the refusal")
    ok = gap < WATCHDOG and deployments > 0 and retry_after <= held_at - refused_at < retry_after + 10
    sys.exit(0 if ok else 1)
finally:
    for p in (plovet, sim):
        if p is not None and p.poll() is None:
            p.send_signal(2)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
