"""The Debian package, packed from the built program as the release does:
what lintian and desktop-file-validate say of it, what it holds (a
stripped program, the man page, the icon in the hicolor theme, the
changelog and copyright), the menu entry's actions, and a program that
runs from the unpacked package. Also the release's refusal of the
placeholder cloud origin."""

import gzip
import os
import pathlib
import subprocess

import pytest

from conftest import BUILD_DIR, posix_only
from host_helpers import run_binary

pytestmark = posix_only

ROOT = pathlib.Path(__file__).resolve().parents[2]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    dist = tmp_path_factory.mktemp("deb")
    done = subprocess.run(["bash", str(ROOT / "scripts" / "pack-linux-deb.sh"), BUILD_DIR, str(dist)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return pathlib.Path(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def unpacked(deb, tmp_path_factory):
    root = tmp_path_factory.mktemp("unpacked")
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    return root


def test_lintian_finds_no_error_or_warning(deb):
    done = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-level", ">=warning",
                           str(deb)], capture_output=True, text=True, timeout=600)
    tags = [line for line in done.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert done.returncode == 0 and tags == [], done.stdout + done.stderr


def test_the_menu_entry_validates_without_a_hint(unpacked):
    entry = unpacked / "usr" / "share" / "applications" / "tavix-lan-control.desktop"
    done = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    text = entry.read_text()
    assert "Icon=tavix-lan-control\n" in text
    assert "Categories=Network;\n" in text
    # Open console starts (or reuses) the host; Quit asks it to end.
    assert "Actions=open-console;quit;\n" in text
    assert "[Desktop Action quit]\nName=Quit\n" in text
    assert "Exec=tavix-lan-control --quit\n" in text


def test_the_package_holds_its_docs_icons_and_a_stripped_program(deb, unpacked):
    control = subprocess.run(["dpkg-deb", "-f", str(deb)], capture_output=True, text=True).stdout
    assert "\nMaintainer: " in control and " <" in control.split("\nMaintainer: ")[1].split("\n")[0]
    # An extended description below the synopsis.
    assert len(control.split("\nDescription: ")[1].splitlines()) > 3
    doc = unpacked / "usr" / "share" / "doc" / "tavix-lan-control"
    assert gzip.decompress((doc / "changelog.Debian.gz").read_bytes()).startswith(b"tavix-lan-control (")
    assert (doc / "copyright").read_text().startswith("Format: https://www.debian.org/doc/")
    manual = gzip.decompress((unpacked / "usr/share/man/man1/tavix-lan-control.1.gz").read_bytes())
    assert b"--quit" in manual.replace(b"\\-", b"-") and b"@" not in manual
    icons = unpacked / "usr" / "share" / "icons" / "hicolor"
    for size in ICON_SIZES:
        png = (icons / f"{size}x{size}" / "apps" / "tavix-lan-control.png").read_bytes()
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        assert (int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")) == (size, size)
    assert (icons / "scalable" / "apps" / "tavix-lan-control.svg").is_file()
    program = unpacked / "usr" / "lib" / "tavix-lan-control" / "tavix-lan-control"
    sections = subprocess.run(["readelf", "-S", "-W", str(program)], capture_output=True, text=True).stdout
    assert ".symtab" not in sections and ".debug_info" not in sections


def test_the_unpacked_program_runs_through_its_command(unpacked, tmp_path):
    command = unpacked / "usr" / "bin" / "tavix-lan-control"
    assert command.is_symlink()
    status, out, _ = run_binary("--version", binary=command)
    assert (status, out) == (0, "Tavix LAN Control 1.3.035\n")
    # resources/ beside the program, found through the link.
    status, out, err = run_binary("--no-open", "--port", "0", "--idle-timeout", "-1", "--data-dir",
                                  str(tmp_path / "data"), binary=command, timeout=60)
    assert status == 0 and out.startswith("TAVIX_DESKTOP_READY "), err


@pytest.mark.parametrize("tests, refused", [("OFF", True), ("ON", False)], ids=["release", "test-build"])
def test_the_placeholder_cloud_origin_is_packed_only_by_a_test_build(tmp_path, tests, refused):
    build = tmp_path / "build"
    build.mkdir()
    (build / "CMakeCache.txt").write_text(
        f"TAVIX_CLOUD_BASE:STRING=https://cloud.tavix.example\nTAVIX_TESTS:BOOL={tests}\n")
    for script in ("pack-linux-deb.sh", "pack-windows-release.sh"):
        done = subprocess.run(["bash", str(ROOT / "scripts" / script), str(build), str(tmp_path / "dist")],
                              capture_output=True, text=True, env={**os.environ, "TAVIX_SIGN_PFX": ""})
        if refused:
            assert done.returncode != 0
            assert "placeholder cloud origin https://cloud.tavix.example" in done.stderr
            assert not list((tmp_path / "dist").glob("*"))
        else:
            # Past the check: the empty build has nothing to pack.
            assert "placeholder cloud origin" not in done.stderr
