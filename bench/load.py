"""Load on the servers and what the machine did meanwhile: wrk pinned to the
client's cores, one request per connection, and the other programs' share
of the server's cores (the machine is shared)."""

import os
import re
import resource
import subprocess
import time

from servers import set_up_child


def load_one():
    """The machine's 1-minute load average."""
    with open("/proc/loadavg") as file:
        return float(file.read().split()[0])


def loadavg(values=None):
    """The machine's 1-minute load (or the range of some readings of it) and
    its number of cores, as one text."""
    values = values or [load_one()]
    span = f"{min(values):.2f}" if min(values) == max(values) else f"{min(values):.2f}–{max(values):.2f}"
    return f"load {span} on {os.cpu_count()} cores"


class CoreLayout:
    """Which cores the servers and the client get, from the cores this run
    may use (its affinity: `taskset -c LIST bash bench/run.sh` chooses):
    the servers the first one or the first four, the client up to four
    others, so that the two sides share no core (a run on a single core has
    no comparison, and shares it)."""

    def __init__(self, cores):
        self.cores = sorted(cores)
        self.one = self.cores[:1] if len(self.cores) >= 2 else []
        self.four = self.cores[:4] if len(self.cores) >= 6 else []
        rest = self.cores[4:] if self.four else self.cores[1:]
        self.client = rest[:4] or self.cores
        # The host in the figures that are not a comparison.
        self.server = self.four or self.one or self.cores

    def why_not(self, count):
        return f"needs {count} server cores and 2 for the client; this run has {len(self.cores)}"

    def __str__(self):
        text = lambda cores: ",".join(map(str, cores)) or "-"  # noqa: E731
        return f"servers on {text(self.one)} (one core) and {text(self.four)} (four), client on {text(self.client)}"


class CoreTime:
    """Busy and stolen time of some cores between two readings of /proc/stat."""

    def __init__(self, cores):
        self.cores = {f"cpu{core}" for core in cores}
        self.began = self._read()

    def _read(self):
        busy = steal = total = 0
        with open("/proc/stat") as file:
            for line in file:
                name, *values = line.split()
                if name in self.cores:
                    user, nice, system, idle, iowait, irq, softirq, stolen = map(int, values[:8])
                    busy += user + nice + system + irq + softirq
                    steal += stolen
                    total += user + nice + system + idle + iowait + irq + softirq + stolen
        tick = os.sysconf("SC_CLK_TCK")
        return busy / tick, steal / tick, total / tick

    def others(self, own_seconds):
        """The shares of the cores' time that went to other programs (the
        server's own time taken out) and to the hypervisor (steal: the
        machine is a shared virtual one)."""
        busy, steal, total = (b - a for a, b in zip(self.began, self._read()))
        if total <= 0:
            return 0.0, 0.0
        return max(0.0, busy - own_seconds) / total, steal / total


def accepted_connections():
    """Connections accepted so far in this network namespace (TCP
    PassiveOpens): beside a run's requests it shows that each request had a
    connection of its own."""
    with open("/proc/net/snmp") as file:
        names, values = [line.split() for line in file if line.startswith("Tcp:")][:2]
    return int(values[names.index("PassiveOpens")])


class Run:
    """One wrk run: its figures, the server's CPU time over it, and how busy
    each side kept its cores (a server far from its cores' whole time, when
    others and the hypervisor leave it room, waited for the client)."""

    def __init__(self, rate, requests, p99_ms, errors, cpu_seconds, shares, connections, server_use, client_use,
                 client_shares):
        self.rate, self.requests, self.p99_ms, self.errors = rate, requests, p99_ms, errors
        self.cpu_seconds, self.connections = cpu_seconds, connections
        self.others, self.stolen = shares
        self.server_use, self.client_use = server_use, client_use
        self.client_others, self.client_stolen = client_shares

    @property
    def cpu_per_request(self):
        return self.cpu_seconds / self.requests if self.requests else float("nan")


def wrk(port, path, seconds, connections, client_cores):
    """rate, completed requests, p99 in ms, error text: a thread per client
    core (no more than connections), each request on a connection of its
    own, as both servers close after one reply."""
    threads = max(1, min(connections, len(client_cores)))
    out = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s",
                          "--latency", "-H", "Connection: close", f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, text=True, timeout=seconds + 60,
                         preexec_fn=set_up_child(client_cores)).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    errors = "; ".join(m.group(0) for m in re.finditer(r"Non-2xx or 3xx responses: \d+|Socket errors: .*", out))
    return rate, requests, float(p99.group(1)) * scale, errors


def measured(server, server_cores, port, path, seconds, connections, client_cores):
    """A wrk run with the server's own CPU time, and the share of both
    sides' cores that the other programs and the hypervisor took, around it."""
    cores, client_time = CoreTime(server_cores), CoreTime(client_cores)
    cpu_before, accepted = server.cpu_seconds(), accepted_connections()
    client_before = children_cpu_seconds()
    rate, requests, p99, errors = wrk(port, path, seconds, connections, client_cores)
    cpu = server.cpu_seconds() - cpu_before
    client = children_cpu_seconds() - client_before
    return Run(rate, requests, p99, errors, cpu, cores.others(cpu), accepted_connections() - accepted,
               cpu / (seconds * len(server_cores)), client / (seconds * len(client_cores)),
               client_time.others(client))


def children_cpu_seconds():
    """CPU time of the children that have ended (during a run: wrk alone)."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def settle(seconds=1.0):
    """A pause between runs, so that one server's last connections are gone
    before the other's run starts."""
    time.sleep(seconds)
