#!/usr/bin/python3
"""fleet_report.py OUT.png RUN_DIR...: the table of each fleet run and one plot of them side by side.

Each RUN_DIR holds counts.json (the fleet policy manager's counts) and run.json (what fleet.sh
measured: label, agents, the steady window, the event time, the CPU and memory of the agents).
"""
import json
import sys


def load(run_dir):
    with open(f"{run_dir}/counts.json") as f:
        counts = json.load(f)
    with open(f"{run_dir}/run.json") as f:
        run = json.load(f)
    return counts, run


def totals(seconds):
    return [s["listing"] + s["policies"] + s["status"] + s["other"] for s in seconds]


def peak(rates, first, last, width):
    best = 0
    for i in range(first, max(first + 1, last - width + 2)):
        best = max(best, sum(rates[i:i + width]))
    return best / width


def summarise(counts, run):
    seconds = counts["seconds"]
    start_ms = counts["startMs"]
    rates = totals(seconds)
    index = lambda ms: max(0, min(len(rates), int((ms - start_ms) // 1000)))
    steady = rates[index(run["steadyFromMs"]):index(run["steadyToMs"])]
    mean = sum(steady) / len(steady) if steady else 0.0
    first = index(run["eventFromMs"])
    last = index(run["endMs"])
    window = seconds[first:last]
    converged = "never"
    if counts.get("convergedMs") is not None:
        converged = f"{(counts['convergedMs'] - run['eventToMs']) / 1000:.1f}"
    p1 = peak(rates, first, last, 1)
    reports = [s["status"] for s in seconds]
    p5 = peak(rates, first, last, 5)
    return {
        "label": run["label"],
        "agents": counts["agents"],
        "mean": mean,
        "peak1": p1,
        "peak5": p5,
        "ratio1": p1 / mean if mean else float("inf"),
        "ratio5": p5 / mean if mean else float("inf"),
        "refused": sum(s["refused"] for s in window),
        "reports": sum(reports[first:last]),
        "reportPeak": peak(reports, first, last, 1),
        "dropped": sum(s["dropped"] for s in window),
        "repeats": sum(s["repeats"] for s in window),
        "converged": converged,
        "cpu": run["cpuPerAgentS"],
        "rss": run["rssPerAgentMiB"],
        "completed": run.get("completed", ""),
    }


def table(rows):
    print("| run | agents | steady req/s (mean) | peak 1 s req/s | peak 5 s req/s | peak 1 s / mean | peak 5 s / mean "
          "| 503s | dropped | repeats after a refusal | status reports (peak in 1 s) | converged s | CPU ms per agent | RSS MiB per agent | apps completed |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['label']} | {r['agents']} | {r['mean']:.2f} | {r['peak1']:.0f} | {r['peak5']:.1f} | {r['ratio1']:.1f} "
              f"| {r['ratio5']:.1f} | {r['refused']} | {r['dropped']} | {r['repeats']} | {r['reports']} ({r['reportPeak']:.0f}) | {r['converged']} | {r['cpu'] * 1000:.1f} "
              f"| {r['rss']:.1f} | {r['completed']} |")


def plot(path, runs):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, len(runs), figsize=(4.2 * len(runs), 3.2), sharey=True, squeeze=False)
    for ax, (counts, run) in zip(axes[0], runs):
        start_ms = counts["startMs"]
        event_s = (run["eventFromMs"] - start_ms) / 1000
        xs = [s["t"] - event_s for s in counts["seconds"]]
        ax.plot(xs, totals(counts["seconds"]), lw=0.8, label="requests")
        ax.plot(xs, [s["refused"] + s["dropped"] for s in counts["seconds"]], lw=0.8, color="red", label="503 or dropped")
        if run["eventToMs"] != run["eventFromMs"]:
            ax.axvspan(0, (run["eventToMs"] - run["eventFromMs"]) / 1000, color="grey", alpha=0.2)
        ax.axvline(0, color="grey", lw=0.5)
        ax.set_title(run["label"], fontsize=8)
        ax.set_xlabel("s after the event", fontsize=8)
        ax.tick_params(labelsize=7)
    axes[0][0].set_ylabel("policy manager requests per second", fontsize=8)
    axes[0][0].legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=80)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    runs = [load(d) for d in sys.argv[2:]]
    table([summarise(c, r) for c, r in runs])
    plot(sys.argv[1], runs)
    print(f"\nplot: {sys.argv[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
