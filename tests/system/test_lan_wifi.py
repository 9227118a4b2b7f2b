"""The Wi-Fi list away from Windows: the empty list for manual entry."""

import platform

import pytest


@pytest.mark.skipif(platform.system() == "Windows", reason="Windows asks netsh")
def test_empty_list_with_manual_entry(host):
    reply = host.request("GET", "/api/local/wifi")
    assert reply.status == 200
    assert reply.body == b'{"networks": [], "manual": true}'


def test_other_methods_get_the_unknown_endpoint_reply(host):
    reply = host.request("POST", "/api/local/wifi", body=b"{}")
    assert reply.status == 404
    assert reply.json() == {"ok": False, "error": "Unknown desktop endpoint"}
