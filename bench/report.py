"""What the benchmarks print: each figure as it is measured, with its peers,
the target it is held against and the machine's load at that moment; and at
the end the same figures as Markdown tables, ready for docs/benchmarks.md."""

from load import loadavg

TABLES = {}  # title -> (header cells, rows)


def table(title, header, cells, machine=None):
    """A row of a Markdown table; the machine's load (now, unless given) goes
    in its last column."""
    TABLES.setdefault(title, ([*header, "machine"], []))[1].append([*cells, machine or loadavg()])


def row(what, host, peers=(), target="-", met=None, note=""):
    """One figure: the host's, each peer's as (name, figure text, ratio text),
    and whether the target was met (None: no target)."""
    print(f"\n{what}  [{loadavg()}]\n  host: {host}")
    for name, figure, ratio in peers:
        print(f"  {name}: {figure}  (host/peer {ratio})")
    verdict = "" if met is None else ("met" if met else "NOT met")
    print(f"  target: {target}{'  -> ' + verdict if verdict else ''}{'  ' + note if note else ''}", flush=True)
    peer_text = "; ".join(f"{n}: {f} ({r})" for n, f, r in peers) or "-"
    table("Other figures", ["what", "host", "peers (host/peer)", "target", "met"],
          [what, host + (f" — {note}" if note else ""), peer_text, target,
           "-" if met is None else ("yes" if met else "no")])


def print_tables():
    for title, (header, rows) in TABLES.items():
        print(f"\n### {title}\n")
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for cells in rows:
            print("| " + " | ".join(str(c).replace("|", "\\|") for c in cells) + " |")
