"""The update download beside curl: 128 MiB from the HTTPS test cloud,
downloaded, verified and handed to the installer stand-in by the host,
against `curl | sha256sum` of the same stream."""

import pathlib
import subprocess
import threading
import time

from report import row
from servers import Host

MIB = 1 << 20


def run(ctx, size=128 * MIB):
    import fakecloud
    import update_fixtures

    workdir = pathlib.Path(ctx["workdir"]) / "download"
    workdir.mkdir()
    cloud = fakecloud.FakeCloud(port=47443)
    try:
        hosts = []
        updater = update_fixtures.Updater(workdir, lambda env: hosts.append(
            Host(ctx["binary"], workdir / "data", env=env)) or hosts[-1], cloud)

        def start_with_network():
            host = updater._start_host(updater.env())
            host.request("POST", "/api/app/network-mode", body='{"enabled": true}')
            return host

        # The stand-in for PowerShell takes the hand-off, so the whole install
        # path runs: check, download, verify, start of the installer.
        updater.install_standin()
        updater.offer(digest=fakecloud.stream_sha256(size), size=size)
        updater.serve_package(fakecloud.stream_bytes(size))
        host = start_with_network()
        base = host.memory()["VmRSS"]
        samples, done = [base], threading.Event()

        def sample():
            while not done.is_set():
                try:
                    samples.append(host.memory()["VmRSS"])
                except (OSError, KeyError):
                    return
                time.sleep(0.01)

        sampler = threading.Thread(target=sample)
        sampler.start()
        began = time.perf_counter()
        status, body = host.request("POST", "/api/app/update/install", body="{}", timeout=600)
        took = time.perf_counter() - began
        done.set()
        sampler.join()
        peak = max(samples) - base
        host.stop()
        package = updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip"
        stored = package.exists() and package.stat().st_size == size
        updater.serve_package(fakecloud.stream_bytes(size))  # a stream serves once
        peer_began = time.perf_counter()
        digest = subprocess.run(f"curl -s --cacert {cloud.ca_file} {cloud.url}/packages/pkg | sha256sum",
                                shell=True, capture_output=True, text=True, timeout=600).stdout.split()[0]
        peer_took = time.perf_counter() - peer_began
        same = digest == fakecloud.stream_sha256(size)
        rate, peer_rate = size / MIB / took, size / MIB / peer_took
        row("download and verify 128 MiB from the test cloud",
            f"{rate:.0f} MiB/s (install request {took:.2f} s, status {status}), peak memory +{peak / 1024:.1f} MiB"
            + ("" if stored else ", the package was NOT stored whole"),
            [("curl -s URL | sha256sum", f"{peer_rate:.0f} MiB/s" + ("" if same else ", other bytes"),
              f"{rate / peer_rate:.2f}x")],
            ">= 0.9x the peer's throughput; peak memory flat in the package size",
            rate >= 0.9 * peer_rate and peak < 64 * 1024, body.decode(errors="replace")[:120])
    finally:
        cloud.close()
