"""The update check against the test cloud: the wire request, the memory and
disk caches, the manifest's added keys and the package-field validation."""

import json
import os
import pathlib
import stat
import subprocess
import time

import pytest

from fakecloud import Reply, json_reply
from conftest import COMMAND_PREFIX, WINDOWS, windows_only
from host_helpers import eventually
from update_fixtures import CHECK_QUERY, USER_AGENT, fake_cloud, status_of, updater  # noqa: F401

IDLE = {"ok": True, "state": "idle", "latest_version": "", "progress": 0, "error": "",
        "checked_at": 0, "current_version": "1.3.035"}
TRUST_ERROR = "更新地址不是受信任的 cloud.tavix.localhost HTTPS 地址"
# Nested far deeper than any reader takes; parsing it recursively would
# overflow the stack.
DEEP = b"[" * 100000 + b"]" * 100000


def check(host, query=""):
    return host.request("GET", "/api/app/update/check" + query)


def test_network_mode_off_answers_409_without_asking_the_cloud(updater):
    host = updater.start(network=False)
    updater.offer()
    reply = check(host)
    assert (reply.status, reply.json()) == (409, {"ok": False, "error": "请先开启联网"})
    status = host.request("GET", "/api/app/update/status")
    # Keys in their order, as the console reads them.
    assert list(status.json().items()) == list(IDLE.items())
    assert updater.cloud.requests == []


def test_accepted_answer_is_cached_and_sets_the_state(updater):
    host = updater.start()
    manifest = updater.offer(version="1.4.0", notes="新功能", size=10)
    before = time.time()
    reply = check(host)
    assert reply.status == 200, reply
    # The cloud's keys as received, then the two that the host adds.
    assert list(reply.json().items()) == list(manifest.items()) + [
        ("current_version", "1.3.035"), ("update_available", True)]

    (request,) = updater.check_requests()
    assert request.target == "/api/desktop/update/latest?" + CHECK_QUERY
    sent = [(n, v) for n, v in request.headers if n.lower() != "host"]
    assert sent == [("User-Agent", USER_AGENT), ("Accept", "application/json")]
    assert request.header("Cookie") is None

    status = status_of(host)
    assert (status["state"], status["latest_version"], status["progress"]) == ("available", "1.4.0", 0)
    assert int(before) <= status["checked_at"] <= time.time()

    text = updater.cache_path.read_bytes().decode("utf-8")
    cache = json.loads(text)
    assert list(cache) == ["client_version", "checked_at", "data"]
    assert cache["client_version"] == "1.3.035" and cache["data"] == reply.json()
    assert before <= cache["checked_at"] <= time.time()
    assert ": " not in text and ", " not in text and "新功能" in text
    # Written through a temporary sibling that is gone again.
    assert [p.name for p in updater.update_dir.iterdir() if p.name.startswith("update-check-cache")] == [
        "update-check-cache.json"]


@pytest.mark.parametrize("local_app_data, cache", [
    # Without LOCALAPPDATA a Linux desktop keeps it in the user's cache folder.
    ("", "Tavix LAN Control/update-check-cache.json"),
    ("not-a-folder", "Tavix LAN Control/update-check-cache.json"),  # cannot hold the folder
])
def test_update_folder_falls_back(updater, local_app_data, cache):
    xdg_cache = updater.tmp / "xdg-cache"
    fallback = updater.temp if local_app_data or WINDOWS else xdg_cache
    if local_app_data:
        local_app_data = str(updater.tmp / local_app_data)
        pathlib.Path(local_app_data).write_text("a file")
    host = updater.start(LOCALAPPDATA=local_app_data, XDG_CACHE_HOME=str(xdg_cache))
    updater.offer(version="1.3.035")
    assert check(host).status == 200
    assert json.loads((fallback / cache).read_text())["client_version"] == "1.3.035"
    if not WINDOWS:
        assert stat.S_IMODE((fallback / cache).parent.stat().st_mode) == 0o700


@pytest.mark.skipif(WINDOWS, reason="the temporary folder is the user's own on Windows")
@pytest.mark.parametrize("plant", ["link", "open-to-all", "other-owner"])
def test_update_folder_in_the_shared_temporary_folder_must_be_the_users_own(updater, plant):
    # Another local user made the folder first: nothing is read from it or
    # written to it, and the check still answers from the cloud.
    folder = updater.temp / "Tavix LAN Control"
    elsewhere = updater.tmp / "theirs"
    elsewhere.mkdir()
    if plant == "link":
        folder.symlink_to(elsewhere, target_is_directory=True)
    else:
        folder.mkdir()
        folder.chmod(0o777)
        if plant == "other-owner":
            if os.geteuid() != 0:
                pytest.skip("only root can make a folder of another user")
            os.chown(folder, 65534, 65534)
            folder.chmod(0o700)
    # No per-user folder can be made, so the temporary folder is the last place.
    (updater.tmp / "not-a-folder").write_text("a file")
    host = updater.start(LOCALAPPDATA="", XDG_CACHE_HOME=str(updater.tmp / "not-a-folder"))
    updater.offer(version="1.3.035")
    assert check(host).status == 200
    assert list(elsewhere.iterdir()) == []
    if plant != "link":
        assert list(folder.iterdir()) == []


def test_memory_cache_answers_without_any_request_or_state_change(updater):
    host = updater.start()
    first = updater.offer(version="1.4.0")
    assert check(host).status == 200
    state = status_of(host)
    # A newer cloud answer and a newer disk cache are not looked at.
    updater.offer(version="1.9.0")
    updater.write_cache({"ok": True, "latest_version": "1.8.0", "update_available": True},
                        time.time() + 60)
    # A second later (the cache's times are in seconds) the memory still answers.
    time.sleep(1.1)
    reply = check(host)
    assert reply.json()["latest_version"] == first["latest_version"]
    assert len(updater.check_requests()) == 1
    assert status_of(host) == state


@pytest.mark.parametrize("query, forced", [
    ("?force=1", True),
    ("?force=&force=1", True),  # empty values are skipped
    ("?force=%31", True),
    ("?force=true", False),
    ("?force=", False),
    ("?force=1x", False),
    ("?force=0&force=1", False),
    ("", False),
])
def test_force_parameter(updater, query, forced):
    host = updater.start()
    updater.offer(version="1.4.0")
    assert check(host).status == 200
    updater.offer(version="1.5.0")
    reply = check(host, query)
    assert len(updater.check_requests()) == (2 if forced else 1)
    assert reply.json()["latest_version"] == ("1.5.0" if forced else "1.4.0")
    if forced:
        assert json.loads(updater.cache_path.read_text())["data"]["latest_version"] == "1.5.0"


CACHED = {"ok": True, "latest_version": " 2.0.0 ", "update_available": True, "extra": [1, 2],
          "package_type": "zip-overlay-v1", "download_url": "https://cloud.tavix.localhost/p.zip",
          "sha256": "0" * 64, "current_version": "1.3.035"}


@pytest.mark.parametrize("age, bom", [(100, False), (100, True)], ids=["fresh", "byte-order-mark"])
def test_disk_cache_answers_across_a_restart(updater, age, bom):
    checked_at = time.time() - age
    updater.write_cache(CACHED, checked_at, bom=bom)
    host = updater.start()
    reply = check(host)
    assert reply.status == 200
    assert list(reply.json().items()) == list(CACHED.items())  # as stored
    assert updater.check_requests() == []
    status = status_of(host)
    assert (status["state"], status["latest_version"], status["checked_at"]) == (
        "available", "2.0.0", int(checked_at))


@pytest.mark.parametrize("client_version, checked_at, data", [
    ("1.3.034", time.time() - 100, CACHED),
    ("1.3.35", time.time() - 100, CACHED),  # equal as a version, not as text
    ("1.3.035", 0, CACHED),
    ("1.3.035", None, CACHED),
    ("1.3.035", "recent", CACHED),
    ("1.3.035", time.time() - 7300, CACHED),
    # Ahead of the clock it would stay fresh for good.
    ("1.3.035", time.time() + 3600, CACHED),
    # Checked like a cloud answer: a package off the trusted host, no digest,
    # an unknown type, a failed answer.
    ("1.3.035", time.time() - 100, {**CACHED, "download_url": "https://evil.example/p.zip"}),
    ("1.3.035", time.time() - 100, {**CACHED, "download_url": "http://cloud.tavix.localhost/p.zip"}),
    ("1.3.035", time.time() - 100, {**CACHED, "sha256": ""}),
    ("1.3.035", time.time() - 100, {**CACHED, "package_type": "msi"}),
    ("1.3.035", time.time() - 100, {**CACHED, "ok": False}),
], ids=["older-client", "client-as-version", "zero", "absent", "text", "old", "future",
        "untrusted-host", "plain-http", "no-digest", "unknown-type", "not-ok"])
def test_unusable_disk_cache_asks_the_cloud_and_is_rewritten(updater, client_version, checked_at,
                                                             data):
    updater.write_cache(data, checked_at, client_version=client_version)
    host = updater.start()
    updater.offer(version="1.3.035")
    reply = check(host)
    assert reply.json()["update_available"] is False
    assert len(updater.check_requests()) == 1
    cache = json.loads(updater.cache_path.read_text())
    assert cache["client_version"] == "1.3.035" and cache["data"]["latest_version"] == "1.3.035"


@pytest.mark.parametrize("data", [b'{"ok": true, "x": ' + DEEP + b"}", b'{"ok": true, "size": 1e400}'],
                         ids=["nested-too-deep", "number-overflow"])
def test_unreadable_disk_cache_counts_as_none(updater, data):
    updater.update_dir.mkdir(parents=True, exist_ok=True)
    updater.cache_path.write_bytes(b'{"client_version":"1.3.035","checked_at":%d,"data":%s}'
                                   % (int(time.time()) - 100, data))
    host = updater.start()
    updater.offer(version="1.3.035")
    reply = check(host)
    assert (reply.status, reply.json()["update_available"]) == (200, False)
    assert len(updater.check_requests()) == 1
    assert json.loads(updater.cache_path.read_text())["data"]["latest_version"] == "1.3.035"


@pytest.mark.parametrize("version", ["1.3.35", "1.3.035", "1.2.999", "", None])
def test_versions_not_newer_need_no_package_fields(updater, version):
    host = updater.start()
    answer = {"ok": True} if version is None else {"ok": True, "latest_version": version}
    updater.answer_check(json_reply(200, answer))
    reply = check(host)
    assert reply.status == 200
    assert reply.json() == {**answer, "current_version": "1.3.035", "update_available": False}
    status = status_of(host)
    assert (status["state"], status["latest_version"]) == ("latest", (version or "").strip())


def test_host_keys_keep_their_place_when_the_cloud_sends_them(updater):
    host = updater.start()
    updater.answer_check(json_reply(200, {"update_available": "yes", "ok": True,
                                          "current_version": "0.1", "latest_version": "1.0"}))
    assert list(check(host).json().items()) == [
        ("update_available", False), ("ok", True), ("current_version", "1.3.035"),
        ("latest_version", "1.0")]


def test_package_type_is_normalised_only_for_the_test(updater):
    host = updater.start()
    updater.offer(package_type="  ZIP-Overlay-V1 ", digest="AB" * 32,
                  path="/packages/pkg.zip")
    reply = check(host)
    assert reply.status == 200, reply
    assert reply.json()["package_type"] == "  ZIP-Overlay-V1 "
    assert reply.json()["sha256"] == "AB" * 32


@pytest.mark.parametrize("fields, message", [
    ({"package_type": "msi-v1"}, "服务器返回了不支持的软件更新包类型"),
    ({"package_type": None}, "服务器返回了不支持的软件更新包类型"),
    ({"download_url": "http://cloud.tavix.localhost:47443/p.zip"}, TRUST_ERROR),
    ({"download_url": "https://evil.localhost:47443/p.zip"}, TRUST_ERROR),
    ({"download_url": "", "package_url": "https://127.0.0.1:47443/p.zip"}, TRUST_ERROR),
    ({"sha256": "a" * 63}, "服务器更新包缺少有效 SHA-256"),
    ({"sha256": "g" + "a" * 63}, "服务器更新包缺少有效 SHA-256"),
    ({"sha256": None}, "服务器更新包缺少有效 SHA-256"),
    # Tested in order: the type before the URL before the digest.
    ({"package_type": "x", "download_url": "http://x/", "sha256": ""},
     "服务器返回了不支持的软件更新包类型"),
])
def test_invalid_package_fields_fail_and_change_nothing(updater, fields, message):
    host = updater.start()
    updater.offer(**fields)
    reply = check(host)
    assert (reply.status, reply.json()) == (502, {"ok": False, "error": message})
    assert status_of(host)["state"] == "idle"
    assert not updater.cache_path.exists()


def test_package_url_falls_back_and_may_name_the_www_host_and_a_port(updater):
    host = updater.start()
    updater.offer(download_url="", package_url=" https://www.cloud.tavix.localhost:47443/p.exe ",
                  package_type="inno-setup-v1")
    assert check(host).status == 200


@pytest.mark.parametrize("answer, message", [
    (Reply(200, [("Content-Type", "text/html")], b"<html>busy</html>"), "云端返回不是 JSON"),
    (Reply(200, [], b""), "云端返回不是 JSON"),
    (Reply(200, [], b'\xef\xbb\xbf{"ok": true}'), "云端返回不是 JSON"),
    (Reply(200, [], b'{"ok": true, "latest_version": "2.0", "x": ' + DEEP + b"}"), "云端返回不是 JSON"),
    (Reply(200, [], b'{"ok": true, "latest_version": "2.0", "size": 1e400}'), "云端返回不是 JSON"),
    (json_reply(200, [1, 2]), "无法获取软件更新信息"),
    (json_reply(200, {"ok": False}), "无法获取软件更新信息"),
    (json_reply(200, {"ok": 1, "latest_version": "1.0"}), "无法获取软件更新信息"),
    (json_reply(200, {"ok": False, "error": "维护中"}), "维护中"),
    (json_reply(503, {"ok": True}), "HTTP Error 503: Service Unavailable"),
])
def test_cloud_answers_that_fail_the_check(updater, answer, message):
    host = updater.start()
    updater.answer_check(answer)
    reply = check(host)
    assert (reply.status, reply.json()) == (502, {"ok": False, "error": message})
    assert status_of(host)["state"] == "idle"
    assert host.alive()


def test_redirect_to_plain_http_is_not_followed(updater):
    host = updater.start()
    plain = updater.cloud.url.replace("https://", "http://", 1) + "/api/desktop/update/latest"
    updater.answer_check(Reply(302, [("Location", plain)], b""))
    reply = check(host)
    assert (reply.status, reply.json()) == (502, {"ok": False, "error": "HTTP Error 302: Found"})


def test_invalid_utf8_is_dropped_and_long_messages_are_cut(updater):
    host = updater.start()
    long_text = "更" * 300
    updater.answer_check(Reply(200, [], json.dumps({"ok": False, "error": long_text},
                                                   ensure_ascii=False).encode() + b"\xff"))
    assert check(host).json()["error"] == "更" * 180


def test_unreachable_cloud_answers_502(updater):
    host = updater.start()
    with updater.cloud.offline():
        reply = check(host)
    assert reply.status == 502 and reply.json()["ok"] is False and reply.json()["error"]


def test_a_trickled_answer_ends_the_check_at_60_seconds(updater):
    host = updater.start()
    # A byte every 2 s keeps each wait short; the whole answer would take 80 s.
    updater.answer_check(lambda request: Reply(200, [("Content-Type", "application/json")],
                                               [b" "] * 38 + [b'{"ok": true}'], length=38 + 12,
                                               chunk_delay=2.0))
    started = time.monotonic()
    reply = host.request("GET", "/api/app/update/check", timeout=120)
    took = time.monotonic() - started
    assert reply.status == 502 and reply.json()["ok"] is False and reply.json()["error"]
    assert 55 < took < 60 + 20  # room for a loaded machine
    assert status_of(host)["state"] == "idle"


@windows_only
def test_the_icons_check_asks_the_cloud_past_a_fresh_cache(updater, tray_command):
    # The cache says that nothing is newer; the person's own ask goes to the cloud.
    updater.write_cache({"ok": True, "latest_version": "1.3.035", "update_available": False,
                         "current_version": "1.3.035"}, time.time() - 100)
    host = updater.start()
    updater.offer(version="1.4.0", size=10)
    pid = str(host.record["pid"])
    # The icon's window comes up just after the ready line.
    eventually(lambda: subprocess.run([*COMMAND_PREFIX, str(tray_command), pid, "2"],
                                      capture_output=True, timeout=60).returncode == 0,
               "the icon's window took the Check for updates command", timeout=60)
    status = eventually(lambda: (found := status_of(host))["state"] == "available" and found,
                        "the icon's check found the new version", timeout=60)
    assert status["latest_version"] == "1.4.0"
    (request,) = updater.check_requests()
    assert request.target == "/api/desktop/update/latest?" + CHECK_QUERY
