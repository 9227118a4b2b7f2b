"""The test cloud's certificates and the program's trust in them. Every
cloud module relies on this one HTTPS call going through; the Windows layer
runs it first, so a trust failure shows here once and not as a TLS error in
every cloud test."""

import subprocess

import pytest

import fakecloud
from fakecloud import fake_cloud, json_reply  # noqa: F401

CERTIFICATES = ("ca", "server", "rogue-ca", "rogue")
CURRENT = ("rsaEncryption", fakecloud.KEY_BITS, "sha256WithRSAEncryption")


def test_the_host_completes_an_https_call_to_the_test_cloud(start_host, fake_cloud):
    for name in CERTIFICATES:
        assert fakecloud.certificate_keys(fake_cloud.cert_dir / f"{name}.pem") == CURRENT, name
    fake_cloud.on("GET", "/api/web/trust", json_reply(200, {"ok": True, "from": "cloud"}))
    host = start_host()
    assert host.request("POST", "/api/app/network-mode", body={"enabled": True}).json()["enabled"] is True
    reply = host.request("GET", "/api/web/trust")
    assert (reply.status, reply.json()) == (200, {"ok": True, "from": "cloud"}), reply
    assert [r.path for r in fake_cloud.requests] == ["/api/web/trust"]


# Certificates that an older test build left in its folder.
@pytest.mark.parametrize("old_key", [
    ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"),
    ("-newkey", "rsa:1024"),
], ids=["ecdsa", "short-rsa"])
def test_certificates_of_another_key_type_are_made_anew(tmp_path, monkeypatch, old_key):
    monkeypatch.setenv("TAVIX_BUILD_DIR", str(tmp_path))
    with monkeypatch.context() as old:
        old.setattr(fakecloud, "NEW_KEY", old_key)
        directory = fakecloud.ensure_certificates()
    assert fakecloud.certificate_keys(directory / "ca.pem") != CURRENT

    assert fakecloud.ensure_certificates() == directory
    for name in CERTIFICATES:
        assert fakecloud.certificate_keys(directory / f"{name}.pem") == CURRENT, name
    for ca, leaf in (("ca", "server"), ("rogue-ca", "rogue")):
        subprocess.run(["openssl", "verify", "-CAfile", str(directory / f"{ca}.pem"), str(directory / f"{leaf}.pem")],
                       check=True, capture_output=True)
