"""The host beside nginx on the same cores: both pinned to one core (nginx
with one worker), then to four (nginx with four workers), wrk on cores of
its own. Rounds are interleaved (host, nginx, host, nginx, ...) so that a
change of the machine's load meets both; each figure is the median of the
rounds, with the spread beside it."""

import pathlib
import socket
import statistics

from load import load_one, loadavg, measured, settle
from report import table
from servers import Host, Nginx

HEALTH = "/api/health"
FILE = "/control/bench-1mib.bin"

# (what, path, connections, server cores)
CASES = [
    ("GET /api/health, 1 connection, 1 core", HEALTH, 1, 1),
    ("GET /api/health, 16 connections, 1 core", HEALTH, 16, 1),
    ("GET /api/health, 64 connections, 1 core", HEALTH, 64, 1),
    ("GET /api/health, 64 connections, 4 cores (nginx 4 workers)", HEALTH, 64, 4),
    ("a 1 MiB console file, 16 connections, 1 core", FILE, 16, 1),
]
# The server core's aims, by the number of cores.
RATE_TARGETS = {1: 1.2, 4: 1.0}
CPU_TARGETS = {HEALTH: 0.8, FILE: 1.0}


def spread(values, text):
    return f"{text(statistics.median(values))} ({text(min(values))}–{text(max(values))})"


def run(ctx, seconds, rounds, kinds=("health", "file")):
    """`kinds`: "health", "file" or both."""
    layout = ctx["cores"]
    sets = {1: layout.one, 4: layout.four}
    paths = {"health": HEALTH, "file": FILE}
    wanted = [case for case in CASES if case[1] in {paths[kind] for kind in kinds}]
    cases = [case for case in wanted if sets[case[3]]]
    for what, _, _, count in wanted:
        if not sets[count]:
            print(f"\n{what}: skipped ({layout.why_not(count)})")
    if not cases:
        return
    workdir = pathlib.Path(ctx["workdir"])
    servers = {}
    try:
        for count in sorted({case[3] for case in cases}):
            cores = sets[count]
            host = Host(ctx["binary"], workdir / f"same-core-{count}", cores=cores)
            servers[count] = [host]
            _, health, head = host.exchange(f"GET {HEALTH} HTTP/1.1\r\nHost: 127.0.0.1:{host.port}\r\n\r\n"
                                            .encode())
            nginx = Nginx(workdir, count, health, ctx["resources"], cores=cores)
            servers[count].append(nginx)
            describe_replies(nginx, head, health)
        # A warm-up of each, not counted.
        for count, (host, nginx) in servers.items():
            for server in (host, nginx):
                measured(server, sets[count], server.port, HEALTH, 1, 16, layout.client)
        figures = {case: ([], []) for case in cases}
        loads = {case: [] for case in cases}
        for round_ in range(rounds):
            for case in cases:
                _, path, connections, count = case
                for side, server in zip(figures[case], servers[count]):
                    settle()
                    loads[case].append(load_one())
                    side.append(measured(server, sets[count], server.port, path, seconds, connections,
                                         layout.client))
            print(f"  round {round_ + 1} of {rounds} done ({loadavg()})", flush=True)
        for case in cases:
            report(case, *figures[case], rounds, loadavg(loads[case]))
    finally:
        for pair in servers.values():
            for server in pair:
                server.stop()


def describe_replies(nginx, head, body):
    """Both health replies' sizes, so that a reader sees they are alike."""
    with socket.create_connection(("127.0.0.1", nginx.port), timeout=10) as sock:
        sock.sendall(f"GET {HEALTH} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
        raw = b""
        while chunk := sock.recv(65536):
            raw += chunk
    nginx_head, _, nginx_body = raw.partition(b"\r\n\r\n")
    print(f"health reply: host {len(head) + 4} + {len(body)} bytes, nginx (return 200) "
          f"{len(nginx_head) + 4} + {len(nginx_body)} bytes, same body: {'yes' if nginx_body == body else 'no'}")


def report(case, host_runs, nginx_runs, rounds, machine):
    what, path, _, count = case
    rates = lambda runs: [r.rate for r in runs]  # noqa: E731
    cpus = lambda runs: [r.cpu_per_request * 1e6 for r in runs]  # noqa: E731
    host_rate, nginx_rate = statistics.median(rates(host_runs)), statistics.median(rates(nginx_runs))
    host_cpu, nginx_cpu = statistics.median(cpus(host_runs)), statistics.median(cpus(nginx_runs))
    rate_ratio, cpu_ratio = host_rate / nginx_rate, host_cpu / nginx_cpu
    use = lambda runs: statistics.median(r.server_use for r in runs)  # noqa: E731
    rate_target, cpu_target = RATE_TARGETS[count], CPU_TARGETS[path]

    print(f"\n{what}  [{machine}]")
    for name, runs in (("host", host_runs), ("nginx", nginx_runs)):
        errors = "; ".join(sorted({r.errors for r in runs if r.errors}))
        print(f"  {name}: {spread(rates(runs), per_second)} req/s, CPU {spread(cpus(runs), micro)} per request, "
              f"p99 {statistics.median(r.p99_ms for r in runs):.2f} ms, "
              f"{sum(r.connections for r in runs) / sum(r.requests for r in runs):.2f} connections per request, "
              f"it used {statistics.median(r.server_use for r in runs):.0%} of its cores and wrk "
              f"{statistics.median(r.client_use for r in runs):.0%} of its own; "
              f"on its cores others up to {max(r.others for r in runs):.0%}, stolen up to "
              f"{max(r.stolen for r in runs):.0%}; on wrk's others up to {max(r.client_others for r in runs):.0%}, "
              f"stolen up to {max(r.client_stolen for r in runs):.0%}" + (f", {errors}" if errors else ""))
    verdict = lambda ok: "met" if ok else "NOT met"  # noqa: E731
    print(f"  host/nginx: req/s {rate_ratio:.2f}x (target >= {rate_target:.1f}x: "
          f"{verdict(rate_ratio >= rate_target)}), CPU per request {cpu_ratio:.2f}x (target <= {cpu_target:.1f}x: "
          f"{verdict(cpu_ratio <= cpu_target)})", flush=True)
    runs = host_runs + nginx_runs
    others, stolen = max(r.others for r in runs), max(r.stolen for r in runs)
    table(f"Same cores, one request per connection (median of {rounds} interleaved rounds)",
          ["figure", "host req/s", "nginx req/s", "host/nginx", "host CPU per request", "nginx CPU per request",
           "host/nginx", "use of their cores, host / nginx", "others / stolen on the cores"],
          [what, per_second(host_rate), per_second(nginx_rate), f"{rate_ratio:.2f}", micro(host_cpu),
           micro(nginx_cpu), f"{cpu_ratio:.2f}", f"{use(host_runs):.0%} / {use(nginx_runs):.0%}",
           f"up to {others:.0%} / {stolen:.0%}"], machine)


def per_second(value):
    return f"{value:,.0f}"


def micro(value):
    return f"{value:,.0f} µs" if value < 1000 else f"{value / 1000:.2f} ms"
