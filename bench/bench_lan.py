"""The LAN benchmarks, in the network lab only (tests/system/netlab.py): the
relay of a 3 MiB POST to a simulated device beside curl straight to it, and
a legacy sweep of the lab's /24 with every address refusing at once and
with none answering. Needs root; skipped with a note otherwise."""

import os
import pathlib
import statistics
import subprocess
import time

import netlab
from device_sim import Device, Lan

DEVICE = "192.168.77.10"
DEVICE_ID = "KPTW4-0123456789AB"
UPLOAD = 3 * 1024 * 1024
LISTEN_WINDOW = 2.2  # the UDP window before any sweep


def run(ctx, row):
    reason = netlab.unavailable()
    if reason:
        print(f"\nLAN benchmarks skipped: {reason}")
        return
    os.environ["TAVIX_BINARY"] = str(ctx["binary"])
    netlab.conftest.BINARY = str(ctx["binary"])
    workdir = pathlib.Path(ctx["workdir"])
    relay(workdir, row)
    sweep(workdir, row, refusing=True)
    sweep(workdir, row, refusing=False)


def relay(workdir, row, rounds=5):
    body = os.urandom(UPLOAD)
    payload = workdir / "upload.bin"
    payload.write_bytes(body)
    lab = netlab.Lab().start()
    try:
        device = Device(DEVICE, DEVICE_ID, udp=None)
        with Lan([device], enter=lab.device_side()):
            host = lab.start_host(workdir / "relay-data")
            relayed, direct = [], []
            for _ in range(rounds):
                began = time.perf_counter()
                reply = host.request("POST", f"/api/local/device?ip={DEVICE}&path=/upload", body=body,
                                     headers=[("Content-Type", "application/octet-stream")], timeout=60)
                relayed.append(time.perf_counter() - began)
                began = time.perf_counter()
                subprocess.run(["ip", "netns", "exec", lab.host_ns, "curl", "-s", "-o", "/dev/null", "-X", "POST",
                                "-H", "Content-Type: application/octet-stream", "--data-binary", f"@{payload}",
                                f"http://{DEVICE}/upload"], check=True, timeout=60)
                direct.append(time.perf_counter() - began)
            host.stop()
        host_ms, curl_ms = statistics.median(relayed) * 1000, statistics.median(direct) * 1000
        row(f"relay of a 3 MiB POST to a simulated device (median of {rounds})",
            f"{host_ms:.1f} ms (device answered {reply.status})",
            [("curl straight to the device", f"{curl_ms:.1f} ms", f"{host_ms / curl_ms:.2f}x")],
            "<= 1.3x the direct time", host_ms <= 1.3 * curl_ms)
    finally:
        lab.close()


def sweep(workdir, row, refusing):
    lab = netlab.Lab().start()
    try:
        # Every other address of the /24 is taken in the device namespace,
        # where nothing listens on port 80: each probe is refused at once. For
        # silence, the device side's way back to the host is a black hole, so
        # a probe's connection attempt gets no answer at all.
        taken = {netlab.HOST_ADDRESS, *netlab.DEVICE_ADDRESSES}
        commands = "".join(f"addr add 192.168.77.{i}/{24 if refusing else 32} dev lab1\n"
                           for i in range(1, 255) if f"192.168.77.{i}" not in taken)
        if not refusing:
            commands += f"route add blackhole {netlab.HOST_ADDRESS}/32\n"
        subprocess.run(["ip", "-n", lab.device_ns, "-batch", "-"], input=commands, text=True, check=True)
        host = lab.start_host(workdir / f"sweep-data-{refusing}")
        began = time.perf_counter()
        reply = host.request("GET", "/api/local/discovery?legacy=1", timeout=120)
        took = time.perf_counter() - began
        host.stop()
    finally:
        lab.close()
    sweep_part = took - LISTEN_WINDOW
    what = "every host refusing at once" if refusing else "none answering"
    target = "sweep <= 3 s" if refusing else "within the 45 s deadline plus one probe"
    met = sweep_part <= 3 if refusing else sweep_part <= 45 + 3
    row(f"legacy=1 sweep of the lab's /24, {what}",
        f"{took:.2f} s in all, sweep {sweep_part:.2f} s after the {LISTEN_WINDOW} s listening window "
        f"(status {reply.status})", [], target, met)
