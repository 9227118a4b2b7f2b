"""The package download behind the install route: limits, progress, the size
and digest checks, file names and memory use while a large package streams."""

import threading
import time

import pytest

from conftest import WINDOWS
from fakecloud import CLOUD_HOST, Reply, stream_bytes, stream_sha256
from host_helpers import eventually
from update_fixtures import (MAX_BYTES, PACKAGE_ACCEPT, USER_AGENT, fake_cloud, rss_kib,  # noqa: F401
                             sha256, status_of, updater)

PACKAGE = bytes(range(256)) * 40  # 10240 bytes


def install(host, body=None, timeout=120.0):
    return host.request("POST", "/api/app/update/install", body=body, timeout=timeout)


def failed_install(updater, host, message):
    reply = install(host)
    assert (reply.status, reply.json()) == (502, {"ok": False, "error": message})
    assert host.alive()
    assert updater.leftovers() == []
    return reply


def test_verified_package_is_stored_under_its_final_name(updater):
    updater.install_standin()
    host = updater.start()
    updater.offer(version="1.4.0", digest=sha256(PACKAGE).upper(), size=len(PACKAGE))
    updater.serve_package(PACKAGE)
    reply = install(host)
    assert reply.status == 200, reply
    final = updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip"
    assert final.read_bytes() == PACKAGE
    assert updater.leftovers() == []
    (request,) = updater.package_requests()
    sent = [(n, v) for n, v in request.headers if n.lower() != "host"]
    assert sent == [("User-Agent", USER_AGENT), ("Accept", PACKAGE_ACCEPT)]


def test_redirects_are_followed(updater):
    updater.install_standin()
    host = updater.start()
    updater.offer(digest=sha256(PACKAGE), path="/packages/latest")
    updater.cloud.on("GET", "/packages/latest",
                     Reply(302, [("Location", updater.cloud.url + "/packages/pkg")]))
    updater.serve_package(PACKAGE)
    assert install(host).status == 200


def test_size_at_the_limit_passes_and_one_more_is_refused_before_connecting(updater):
    host = updater.start()
    updater.offer(size=MAX_BYTES + 1)
    failed_install(updater, host, "更新包超过客户端允许的最大大小")
    assert updater.package_requests() == []
    assert status_of(host)["state"] == "available"  # the forced check's state

    updater.offer(size=MAX_BYTES)
    updater.cloud.on("GET", "/packages/pkg", Reply(404, [], b"gone"))
    failed_install(updater, host, "HTTP Error 404: Not Found")
    assert len(updater.package_requests()) == 1


@pytest.mark.parametrize("length", [str(MAX_BYTES + 1), "9" * 20], ids=["one-over", "20-digits"])
def test_announced_length_over_the_limit_is_refused_before_the_body(updater, length):
    host = updater.start()
    updater.offer()
    # Reading this body would take minutes.
    updater.cloud.on("GET", "/packages/pkg", Reply(200, [("Content-Length", length)],
                                                   stream_bytes(MAX_BYTES + 1), chunk_delay=0.5))
    started = time.monotonic()
    failed_install(updater, host, "更新包过大")
    assert time.monotonic() - started < 10


def test_size_mismatch_names_both_numbers(updater):
    host = updater.start()
    updater.offer(digest=sha256(PACKAGE), size=len(PACKAGE) + 1)
    updater.serve_package(PACKAGE)
    failed_install(updater, host, f"更新包大小不匹配：收到 {len(PACKAGE)} B，期望 {len(PACKAGE) + 1} B")


def test_wrong_digest_keeps_an_earlier_package_and_reports_through_the_state(updater):
    host = updater.start()
    updater.offer(version="1.4.0", digest=sha256(PACKAGE + b"x"))
    updater.serve_package(PACKAGE)
    updater.package_dir.mkdir(parents=True, exist_ok=True)
    earlier = updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip"
    earlier.write_bytes(b"earlier download")
    failed_install(updater, host, "更新包 SHA-256 校验失败")
    assert earlier.read_bytes() == b"earlier download"
    # The console can tell that the update is still there and why it failed.
    status = status_of(host)
    assert list(status.items())[:5] == [("ok", True), ("state", "available"),
                                        ("latest_version", "1.4.0"), ("progress", 0),
                                        ("error", "更新包 SHA-256 校验失败")]
    # The next check clears the message.
    host.request("GET", "/api/app/update/check?force=1")
    assert status_of(host)["error"] == ""


def test_slash_in_the_version_becomes_underscore(updater):
    updater.install_standin()
    host = updater.start()
    updater.offer(version="1.4/rc", package_type="inno-setup-v1", digest=sha256(PACKAGE))
    # The rest of the package waits until the status during the download
    # has been read.
    looked = threading.Event()

    def package():
        yield PACKAGE[:5000]
        looked.wait(60)
        yield PACKAGE[5000:]

    updater.serve_package(package(), length=len(PACKAGE))
    seen = []
    thread = threading.Thread(target=lambda: seen.append(install(host)))
    thread.start()
    try:
        during = eventually(lambda: (status := status_of(host))["state"] == "downloading" and status,
                            "the download started")
    finally:
        looked.set()
        thread.join()
    assert (during["state"], during["latest_version"]) == ("downloading", "1.4_rc")
    assert seen[0].json()["latest_version"] == "1.4/rc"
    assert (updater.package_dir / "Tavix-LAN-Control-Setup-v1.4_rc.exe").is_file()


def sample_progress(host, stop, samples):
    while not stop.is_set():
        try:
            status = status_of(host)
        except (OSError, AssertionError):
            return  # the host has handed over and ended
        samples.append((status["state"], status["progress"]))
        time.sleep(0.02)


def paced_by_progress(host, total, samples, problems):
    """The package in 64 KiB chunks. After each whole 256 KiB block the next
    chunk waits until the host shows that block's progress, so that no busy
    machine can hurry a block past unseen; every status read lands in
    `samples`, a wait in vain in `problems` (and the body ends there)."""

    def progress():
        status = status_of(host)
        samples.append((status["state"], status["progress"]))
        return status["progress"]

    sent = 0
    for chunk in stream_bytes(total):
        if sent and sent % (256 * 1024) == 0:
            expected = sent * 100 // total
            try:
                eventually(lambda: progress() >= expected, f"progress {expected} after {sent} bytes")
            except AssertionError as error:
                problems.append(str(error))
                return
        yield chunk
        sent += len(chunk)


@pytest.mark.parametrize("size_given", [True, False], ids=["size", "content-length"])
def test_progress_counts_whole_blocks(updater, size_given):
    updater.install_standin()
    host = updater.start()
    total = 1000000
    updater.offer(digest=stream_sha256(total), size=total if size_given else None)
    samples, problems = [], []
    updater.serve_package(paced_by_progress(host, total, samples, problems), length=total)
    reply = install(host)
    assert problems == []
    assert reply.status == 200, reply
    values = [p for state, p in samples if state == "downloading"]
    assert values == sorted(values)
    assert {26, 52, 78} <= set(values) <= {0, 26, 52, 78, 99, 100}


def test_progress_stays_zero_without_size_or_length(updater):
    host = updater.start()
    updater.offer(digest=sha256(PACKAGE + b"x"))
    updater.serve_package([PACKAGE[:4096]] * 80, chunk_delay=0.01)  # ended by closing
    stop, samples = threading.Event(), []
    sampler = threading.Thread(target=sample_progress, args=(host, stop, samples))
    sampler.start()
    failed_install(updater, host, "更新包 SHA-256 校验失败")
    stop.set()
    sampler.join()
    assert {p for state, p in samples if state == "downloading"} == {0}


def watch_memory(pid, stop, peak):
    while not stop.is_set():
        try:
            peak.append(rss_kib(pid)["VmRSS"])
        except (OSError, KeyError):
            return
        time.sleep(0.05)


def test_a_full_size_package_streams_in_flat_memory(updater):
    updater.install_standin()
    host = updater.start()
    baseline = rss_kib(host.proc.pid)["VmRSS"]
    updater.offer(digest=stream_sha256(MAX_BYTES))
    # No size and no length: only the count of received bytes limits it.
    updater.serve_package(stream_bytes(MAX_BYTES))
    stop, peak = threading.Event(), []
    watcher = threading.Thread(target=watch_memory, args=(host.proc.pid, stop, peak))
    watcher.start()
    reply = install(host, timeout=300)
    try:
        # A host that has just handed over and ended has no memory figures left.
        high_water = rss_kib(host.proc.pid).get("VmHWM")
    except OSError:
        high_water = None
    stop.set()
    watcher.join()
    assert reply.status == 200, reply
    assert (updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip").stat().st_size == MAX_BYTES
    assert max(peak) - baseline < 64 * 1024, (baseline, max(peak))
    if high_water is not None:
        assert high_water - baseline < 64 * 1024


def test_one_byte_over_the_limit_is_refused_and_leaves_no_file(updater):
    host = updater.start()
    baseline = rss_kib(host.proc.pid)["VmRSS"]
    updater.offer(digest=stream_sha256(MAX_BYTES + 1))
    updater.serve_package(stream_bytes(MAX_BYTES + 1))
    failed_install(updater, host, "更新包超过 128 MB 限制")
    assert list(updater.package_dir.iterdir()) == []
    # The host is still there, so its peak is known for certain.
    assert rss_kib(host.proc.pid)["VmHWM"] - baseline < 64 * 1024


@pytest.mark.parametrize("version", ["1.4\u0000.zip", "1.4." + "9" * 300], ids=["nul", "too-long"])
def test_version_the_file_system_refuses_fails_with_a_file_error(updater, version):
    host = updater.start()
    updater.offer(version=version, digest=sha256(PACKAGE))
    updater.serve_package(PACKAGE)
    reply = install(host)
    assert reply.status == 502 and reply.json()["error"].startswith("无法创建更新包文件")
    assert list(updater.package_dir.iterdir()) == []


def test_checks_during_a_download_answer_from_the_cache(updater):
    # The check and the download share the state record and the manifest
    # cache; checks while the package streams answer at once and leave the
    # download alone (run under ThreadSanitizer by the hardening script).
    updater.install_standin()
    host = updater.start()
    total = 1000000
    manifest = updater.offer(digest=stream_sha256(total), size=total)
    assert host.request("GET", "/api/app/update/check").status == 200
    updater.serve_package(stream_bytes(total), length=total, chunk_delay=0.03)
    stop, checks = threading.Event(), []

    def check_repeatedly():
        while not stop.is_set():
            reply = host.request("GET", "/api/app/update/check")
            checks.append((reply.status, reply.json().get("latest_version")))

    checkers = [threading.Thread(target=check_repeatedly) for _ in range(4)]
    for thread in checkers:
        thread.start()
    reply = install(host)
    stop.set()
    for thread in checkers:
        thread.join()
    assert reply.status == 200 and reply.json()["installing"] is True, reply
    assert checks and set(checks) == {(200, manifest["latest_version"])}
    assert len(updater.check_requests()) <= 2  # the first check and the install's own


@pytest.mark.skipif(WINDOWS, reason="the temporary folder is the user's own on Windows")
@pytest.mark.parametrize("plant", ["link", "open-to-all"])
def test_package_folder_made_by_someone_else_is_refused(updater, plant):
    # The package folder's checks: a link or a folder open to all is not used.
    elsewhere = updater.tmp / "theirs"
    elsewhere.mkdir()
    updater.package_dir.parent.mkdir(parents=True, exist_ok=True)
    if plant == "link":
        updater.package_dir.symlink_to(elsewhere, target_is_directory=True)
    else:
        updater.package_dir.mkdir()
        updater.package_dir.chmod(0o777)
    host = updater.start()
    updater.offer(digest=sha256(PACKAGE))
    updater.serve_package(PACKAGE)
    reply = install(host)
    assert reply.status == 502 and reply.json()["error"].startswith("无法使用更新目录")
    assert list(elsewhere.iterdir()) == [] and updater.package_requests() == []


@pytest.mark.skipif(WINDOWS, reason="the temporary folder is the user's own on Windows")
@pytest.mark.parametrize("plant", ["link", "open-to-all"])
def test_a_package_folder_planted_in_the_shared_temporary_folder_changes_nothing(updater, plant):
    # Another local user who takes the old name in the shared temporary
    # folder first no longer stops updates: packages stay in the user's own
    # cache folder.
    elsewhere = updater.tmp / "theirs"
    elsewhere.mkdir()
    planted = updater.temp / "TavixLANControlUpdate"
    if plant == "link":
        planted.symlink_to(elsewhere, target_is_directory=True)
    else:
        planted.mkdir()
        planted.chmod(0o777)
    host = updater.start()
    updater.offer(digest=sha256(PACKAGE))
    updater.serve_package(PACKAGE)
    assert install(host).status == 200
    assert (updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip").read_bytes() == PACKAGE
    assert updater.package_dir.stat().st_mode & 0o777 == 0o700
    assert list(elsewhere.iterdir()) == []
    assert host.wait(timeout=10) == 0


@pytest.mark.skipif(WINDOWS, reason="the temporary folder is the user's own on Windows")
def test_a_link_in_place_of_the_part_file_is_not_followed(updater):
    # A link left under the part file's name must not lead the download
    # into another file.
    victim = updater.tmp / "victim.txt"
    victim.write_bytes(b"keep me")
    updater.install_standin()
    host = updater.start()
    updater.offer(version="1.4.0", digest=sha256(PACKAGE))
    updater.serve_package(PACKAGE)
    updater.package_dir.mkdir(mode=0o700, exist_ok=True)
    (updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip.part").symlink_to(victim)
    assert install(host).status == 200
    assert victim.read_bytes() == b"keep me"
    assert (updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip").read_bytes() == PACKAGE


@pytest.mark.parametrize("target, message", [
    # a downgrade is not followed: the 302 is the answer
    ("http://{host}:{port}/packages/pkg", "HTTP Error 302: Found"),
    # HTTPS, but not on a trusted host
    ("https://127.0.0.1:{port}/packages/pkg", "更新下载地址无效"),
], ids=["plain-http", "untrusted-host"])
def test_redirect_hops_keep_to_https_on_a_trusted_host(updater, target, message):
    host = updater.start()
    updater.offer(digest=sha256(PACKAGE), path="/packages/latest")
    location = target.format(host=CLOUD_HOST, port=updater.cloud.port)
    updater.cloud.on("GET", "/packages/latest", Reply(302, [("Location", location)]))
    updater.serve_package(PACKAGE)
    failed_install(updater, host, message)
    assert len(updater.package_requests("/packages/latest")) == 1
    assert updater.package_requests() == []


def test_a_trickled_package_ends_after_60_seconds_and_one_per_64_kib(updater):
    host = updater.start()
    size = 5 * 64 * 1024  # 65 s in all
    package = b"".join(stream_bytes(size))
    updater.offer(digest=sha256(package), size=size)
    # All but the last 40 bytes at once, then a byte every 2 s: 82 s in all.
    updater.serve_package([package[:-40]] + [package[at:at + 1] for at in range(size - 40, size)],
                          length=size, chunk_delay=2.0)
    started = time.monotonic()
    reply = install(host)
    took = time.monotonic() - started
    assert reply.status == 502 and reply.json()["ok"] is False and reply.json()["error"]
    assert 63 < took < 65 + 20  # room for a loaded machine
    assert updater.leftovers() == []
    assert not (updater.package_dir / "Tavix-LAN-Control-v1.4.0.zip").exists()
    assert host.alive()
