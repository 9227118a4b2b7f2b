"""Benchmarks of the host beside its peers, on loopback (and, for the LAN
ones, in the network lab). Each prints the host's figure, each peer's from
the same run, the ratio and the machine's load; nothing here asserts a
figure. Started by bench/run.sh, which builds the program and runs this as
root inside a network namespace that has only loopback.

    python3 bench.py BINARY [--windows EXE] [--only NAME ...] [--seconds S]

The cores this process may use (its affinity) are shared out: the servers
get the first one (or the first four), the load client up to four others.
"""

import argparse
import os
import pathlib
import resource
import shutil
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))

import host_figures  # noqa: E402
import same_core  # noqa: E402
import windows  # noqa: E402
from load import CoreLayout, loadavg  # noqa: E402
from report import print_tables, row  # noqa: E402
from servers import Host, PythonPeer  # noqa: E402

MIB = 1 << 20
NAMES = ["health", "file", "start", "memory", "crowd", "download", "lan", "windows"]
CROWD = 2000
DESCRIPTORS = 64


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def report_start(label, ready, cycle, peer=None):
    ms = host_figures.median_ms
    peers = [("minimal Python host", f"{ms(peer):.1f} ms", f"{ms(ready) / ms(peer):.2f}x")] if peer else []
    row(f"{label}: start to the ready line (median of {len(ready)})",
        f"{ms(ready):.1f} ms ({min(ready) * 1000:.1f}–{max(ready) * 1000:.1f}); start to the end after the exit "
        f"endpoint {ms(cycle):.0f} ms", peers, "<= 10 ms to ready", ms(ready) <= 10)


def report_memory(label, figures):
    start, peak = figures["after start"], figures["peak during the fetch"]
    after, later = figures["after load"], figures["5 s later"]
    growth = peak["VmRSS"] - start["VmRSS"]
    whole = sum(size == 64 * MIB for size in figures["fetched"])
    row(f"{label}: 8 clients fetch a 64 MiB console file at once",
        f"peak resident growth {mib(growth)} (own memory +{mib(peak['RssAnon'] - start['RssAnon'])}), "
        f"{whole} of {len(figures['fetched'])} got it whole; {figures['samples']} samples",
        [], "<= 16 MiB", growth <= 16 * 1024)
    burst = ", ".join(f"{path} {rate:,.0f} req/s" for path, rate in figures["burst"].items())
    row(f"{label}: own memory (RssAnon; resident in brackets) after start, after load, 5 s later",
        f"{mib(start['RssAnon'])} ({mib(start['VmRSS'])}); {mib(after['RssAnon'])} ({mib(after['VmRSS'])}); "
        f"{mib(later['RssAnon'])} ({mib(later['VmRSS'])})",
        [], "5 s later <= 1.5x after start", later["RssAnon"] <= 1.5 * start["RssAnon"],
        f"load: the 64 MiB fetch, then {burst}")


def report_crowd(label, figures, files, hold):
    answers = figures["answers"]
    times = [a for a in answers if a is not None]
    missed = len(answers) - len(times)
    slowest = f"{max(times) * 1000:.1f} ms" if times else "none answered"
    crowd, peak = figures["with the crowd"], figures["peak"]
    limit = f", descriptor limit {files}" if files else ""
    met = (peak["Threads"] <= 64 and peak["RssAnon"] <= 8 * 1024 and not missed and times
           and max(times) <= 0.1)
    row(f"{label}: {CROWD} connections that each sent one byte{limit}, held {hold:.0f} s",
        f"{crowd['Threads']} threads, own memory {mib(crowd['RssAnon'])} 1 s after they were open "
        f"(peak {peak['Threads']} threads, {mib(peak['RssAnon'])}; {mib(figures['after start']['RssAnon'])} "
        f"after start); health: slowest answer {slowest} of {len(answers)} asked, {missed} not answered, "
        f"longest span without an answer {figures['longest without an answer']:.1f} s; "
        f"{figures['still open']} of the crowd still open at the end, {figures['refused']} refused at connect",
        [], "<= 64 threads, own memory <= 8 MiB, every health answer within 100 ms", met)


def run_host_figures(label, start_host, workdir, layout, args, chosen, peer=None, descriptor_limit=True):
    if "start" in chosen:
        ready, cycle = host_figures.startup(start_host, workdir, layout.one or layout.server, args.starts)
        report_start(label, ready, cycle, peer() if peer else None)
    if "memory" in chosen:
        report_memory(label, host_figures.memory_through_load(start_host, workdir, layout, args.seconds))
    if "crowd" in chosen:
        for files in (None, DESCRIPTORS) if descriptor_limit else (None,):
            figures = host_figures.one_byte_crowd(start_host, workdir, layout, args.hold, files=files,
                                                  count=CROWD)
            report_crowd(label, figures, files, args.hold)


def python_peer_ready(workdir, cores, rounds):
    def measure():
        ready = []
        for _ in range(rounds):
            peer = PythonPeer(workdir, b"{}", workdir, cores=cores)
            ready.append(peer.ready_after)
            peer.stop()
        return ready

    return measure


def raise_descriptor_limit(wanted):
    """The crowd's client holds a descriptor per connection; the host, its
    child, raises its own soft limit to the hard one it inherits."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < wanted and os.geteuid() == 0:
        hard = wanted
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--windows", help="the Windows build's program, measured under Wine")
    parser.add_argument("--only", nargs="*", choices=NAMES, default=None)
    parser.add_argument("--seconds", type=int, default=5, help="length of each load run")
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds of the comparison")
    parser.add_argument("--hold", type=float, default=35.0,
                        help="seconds the one-byte crowd stays open (beyond the 30 s head time limit)")
    parser.add_argument("--starts", type=int, default=20, help="starts for the time to the ready line")
    args = parser.parse_args()
    chosen = set(args.only or NAMES)
    binary = pathlib.Path(args.binary).resolve()
    layout = CoreLayout(os.sched_getaffinity(0))
    # This process (the samplers, the probes, the crowd) stays off the servers' cores.
    os.sched_setaffinity(0, layout.client or layout.cores)
    raise_descriptor_limit(CROWD + 1000)

    with tempfile.TemporaryDirectory(prefix="tavix-bench-") as workdir:
        # A private copy of the program, with the 1 MiB and 64 MiB files among its console files.
        bundle = pathlib.Path(workdir) / "bundle"
        shutil.copytree(binary.parent / "resources", bundle / "resources")
        shutil.copy2(binary, bundle / binary.name)
        resources = bundle / "resources"
        (resources / "bench-1mib.bin").write_bytes(os.urandom(MIB))
        (resources / host_figures.BIG_FILE).write_bytes(os.urandom(MIB) * 64)
        ctx = {"binary": bundle / binary.name, "workdir": workdir, "resources": resources, "cores": layout}
        print(f"machine: {os.cpu_count()} cores, {platform_line()}; this run: {len(layout.cores)} cores, "
              f"{layout}; {loadavg()}", flush=True)

        compare = [name for name in ("health", "file") if name in chosen]
        if compare:
            same_core.run(ctx, args.seconds, args.rounds, compare)

        def start_host(data_dir, cores=None, files=None):
            return Host(ctx["binary"], data_dir, cores=cores, files=files)

        peer = python_peer_ready(workdir, layout.one or layout.server, args.starts)
        run_host_figures("host", start_host, workdir, layout, args, chosen, peer=peer)
        if "download" in chosen:
            import download

            download.run(ctx)
        if "lan" in chosen:
            import bench_lan

            bench_lan.run(ctx, row)
        if "windows" in chosen:
            run_windows(args, workdir, resources, layout, chosen)

    print_tables()


def run_windows(args, workdir, resources, layout, chosen):
    reason = windows.available(args.windows)
    if reason:
        print(f"\nWindows build skipped: {reason}")
        return
    exe = windows.bundle(args.windows, workdir, [resources / "bench-1mib.bin", resources / host_figures.BIG_FILE])
    prefix = windows.WinePrefix(workdir)
    try:
        wine_dir = pathlib.Path(workdir) / "wine"
        wine_dir.mkdir()
        # The same figures as the host's; the descriptor limit has no
        # counterpart on Windows.
        parts = (chosen & {"start", "memory", "crowd"}) or {"start", "memory", "crowd"}
        run_host_figures("Windows build under Wine", windows.host_starter(exe, prefix), wine_dir, layout, args,
                         parts, descriptor_limit=False)
    finally:
        prefix.close()


def platform_line():
    try:
        model = next(line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name"))
    except (OSError, StopIteration):
        model = "unknown CPU"
    return f"{model}, {os.uname().release}"


if __name__ == "__main__":
    main()
