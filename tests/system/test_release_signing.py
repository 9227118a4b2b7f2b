"""Signing the Windows release: with a code-signing certificate the program,
the uninstaller inside the setup and the setup program carry Authenticode
signatures that verify against the issuing CA; the password shows up
nowhere; a signing that fails stops the release instead of leaving it
unsigned."""

import hashlib
import http.server
import os
import subprocess
import tempfile
import threading

import pytest

from conftest import program_path, windows_only
from release_fixtures import (PROGRAM, ROOT, UNINSTALLER, UPDATER_SWITCHES, Release, pack_release,
                              prefix, release)  # noqa: F401

pytestmark = windows_only

# Blanks and a dollar sign: the password must reach osslsigncode unchanged.
PASSWORD = "throwaway pa$$word"
EXTENSIONS = """
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[timestamper]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
"""
# openssl ts -reply: a timestamp authority with the throwaway CA's certificate.
TSA_CONFIG = """
[tsa]
default_tsa = throwaway
[throwaway]
serial = {folder}/tsa-serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ess_cert_id_alg = sha256
certs = {folder}/ca.pem
"""
NO_PROXY = {name: "" for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                  "all_proxy", "ALL_PROXY")}


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A throwaway CA and a code-signing certificate it issued, with its key
    in a PKCS#12 file under PASSWORD. Returns (CA file, PKCS#12 file)."""
    folder = tmp_path_factory.mktemp("signing")
    (folder / "extensions.cnf").write_text(EXTENSIONS)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
            "-days", "2", "-subj", "/CN=Throwaway Code Signing CA", "-addext",
            "basicConstraints=critical,CA:true", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=folder)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Tavix Release Test", cwd=folder)
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "extensions.cnf",
            "-extensions", "signer", cwd=folder)
    openssl("pkcs12", "-export", "-out", "signer.pfx", "-inkey", "signer.key", "-in", "signer.pem",
            "-certfile", "ca.pem", "-passout", f"pass:{PASSWORD}", cwd=folder)
    return folder / "ca.pem", folder / "signer.pfx"


def verify(path, ca, *options):
    """osslsigncode's verdict on a file's signature against the CA."""
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), *options, "-in", str(path)],
                          capture_output=True, text=True)
    return done.returncode == 0 and "Signature verification: ok" in done.stdout, done.stdout


@pytest.fixture
def timestamp_server(certificate):
    """An RFC 3161 timestamp server on loopback, answering through openssl ts
    with a certificate of the throwaway CA. Yields its URL."""
    ca, _ = certificate
    folder = ca.parent
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
            "-subj", "/CN=Throwaway Timestamps", cwd=folder)
    openssl("x509", "-req", "-in", "tsa.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "tsa.pem", "-days", "2", "-extfile", "extensions.cnf", "-extensions",
            "timestamper", cwd=folder)
    (folder / "tsa-serial").write_text("01\n")
    (folder / "tsa.cnf").write_text(TSA_CONFIG.format(folder=folder))

    class Authority(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers["Content-Length"]))
            with tempfile.TemporaryDirectory() as work:
                with open(os.path.join(work, "query"), "wb") as stream:
                    stream.write(query)
                subprocess.run(["openssl", "ts", "-reply", "-config", str(folder / "tsa.cnf"),
                                "-queryfile", os.path.join(work, "query"),
                                "-out", os.path.join(work, "reply")], check=True, capture_output=True)
                with open(os.path.join(work, "reply"), "rb") as stream:
                    reply = stream.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Authority)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/"
    server.shutdown()
    server.server_close()


@pytest.fixture(scope="module")
def signed(certificate, tmp_path_factory):
    """A release signed with the throwaway certificate, packed with a private
    temporary folder; (release, its temporary folder, the command's output)."""
    _, pfx = certificate
    dist = tmp_path_factory.mktemp("signed-dist")
    temp = tmp_path_factory.mktemp("signing-temp")
    done = pack_release(dist, env={"TAVIX_SIGN_PFX": str(pfx), "TAVIX_SIGN_PASSWORD": PASSWORD,
                                   "TMPDIR": str(temp)})
    return Release(dist, done.stdout), temp, done.stdout + done.stderr


def test_the_program_and_the_setup_are_signed(signed, certificate, tmp_path):
    release, _, output = signed
    ca, _ = certificate
    assert "Signing with signer.pfx" in output and "unsigned" not in output
    ok, report = verify(release.setup, ca)
    assert ok, report
    (tmp_path / PROGRAM).write_bytes(release.program_files()[PROGRAM])
    ok, report = verify(tmp_path / PROGRAM, ca)
    assert ok, report
    # The checksums are of the signed files.
    sums = dict(reversed(line.split("  ", 1)) for line in release.sums.read_text().splitlines())
    assert sums[release.setup.name] == hashlib.sha256(release.setup.read_bytes()).hexdigest()


def test_the_installed_program_and_uninstaller_are_signed(signed, certificate, prefix, tmp_path):
    release, _, _ = signed
    ca, _ = certificate
    folder = tmp_path / "Tavix LAN Control"
    # Signed after it was packed, the setup program still passes its own check.
    assert prefix.run_setup(release.setup, f'{UPDATER_SWITCHES} /DIR="{program_path(folder)}"') == 0
    for name in (PROGRAM, UNINSTALLER):
        ok, report = verify(folder / name, ca)
        assert ok, (name, report)
    assert prefix.uninstall(folder) == 0


def test_the_password_is_left_nowhere(signed):
    release, temp, output = signed
    assert PASSWORD not in output
    # Nothing of the signing stays in the temporary folder.
    assert list(temp.iterdir()) == []
    for path in release.dist.iterdir():
        assert PASSWORD.encode() not in path.read_bytes(), path


def test_signing_without_a_timestamp_server_warns_that_it_lapses(signed):
    _, _, output = signed
    assert "no timestamp server" in output
    assert "stop being valid when the certificate expires" in output


def test_an_unsigned_release_carries_no_signature(release, certificate):
    ca, _ = certificate
    assert "the release is unsigned" in release.output
    assert verify(release.setup, ca)[0] is False


def test_a_named_timestamp_server_countersigns(certificate, timestamp_server, release, tmp_path):
    ca, pfx = certificate
    program = tmp_path / PROGRAM
    program.write_bytes(release.program_files()[PROGRAM])
    env = {**os.environ, **NO_PROXY, "TAVIX_SIGN_PFX": str(pfx), "TAVIX_SIGN_PASSWORD": PASSWORD,
           "TAVIX_SIGN_TIMESTAMP_URL": timestamp_server}
    subprocess.run(["bash", str(ROOT / "packaging" / "windows" / "sign-file.sh"), str(program)],
                   env=env, check=True, capture_output=True)
    ok, report = verify(program, ca, "-TSA-CAfile", str(ca))
    assert ok, report
    assert "Timestamp Server Signature verification: ok" in report


@pytest.mark.parametrize("setting, message", [
    ({"TAVIX_SIGN_PASSWORD": "not the password"}, "signing Tavix LAN Control.exe failed"),
    ({"TAVIX_SIGN_PFX": "/nonexistent/signer.pfx"}, "TAVIX_SIGN_PFX names no readable file"),
], ids=["wrong-password", "missing-certificate"])
def test_a_signing_that_fails_stops_the_release(certificate, tmp_path, setting, message):
    _, pfx = certificate
    env = {"TAVIX_SIGN_PFX": str(pfx), "TAVIX_SIGN_PASSWORD": PASSWORD, **setting}
    done = pack_release(tmp_path / "dist", env=env, check=False)
    assert done.returncode != 0
    assert message in done.stderr
    assert PASSWORD not in done.stdout + done.stderr
    # Nothing that could be published as if it were signed.
    assert not (tmp_path / "dist" / "SHA256SUMS").exists()
    assert not list((tmp_path / "dist").glob("*.exe"))
