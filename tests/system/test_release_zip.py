"""The release zip of the Windows program: laid out so that the overlay
installer of the update flow finds the program in it, and the program it
holds runs from there with its console files."""

import pathlib
import re
import zipfile

import pytest

from conftest import windows_only
from release_fixtures import release  # noqa: F401  (fixture)

ROOT = pathlib.Path(__file__).resolve().parents[2]
INSTALLER = ROOT / "src" / "updater" / "apply-update.ps1"

pytestmark = windows_only


def installer_program_name():
    """The program's file name as the installer looks for it."""
    match = re.search(r"^\$MainExeName = '([^']+)'$", INSTALLER.read_text(encoding="utf-8"), re.M)
    assert match, "apply-update.ps1 names no $MainExeName"
    return match.group(1)


def installer_source_folder(stage: pathlib.Path, program: str):
    """Find-SourceFolder of apply-update.ps1: the top of the unpacked archive
    when it holds the program, else the first visible folder directly under
    it that does; None where the installer gives up."""
    if (stage / program).is_file():
        return stage
    for folder in sorted(stage.iterdir()):
        if folder.is_dir() and not folder.name.startswith(".") and (folder / program).is_file():
            return folder
    return None


@pytest.fixture(scope="module")
def release_zip(release):
    return release.zip


def test_the_installer_finds_the_program_and_its_console_files(release_zip, tmp_path):
    version = re.search(r'APP_VERSION = "([^"]+)"',
                        (ROOT / "src" / "common" / "constants.hpp").read_text()).group(1)
    assert release_zip.name == f"Tavix-LAN-Control-v{version}.zip"
    with zipfile.ZipFile(release_zip) as archive:
        names = archive.namelist()
        # Entries that Expand-Archive would put outside its folder, or read
        # as another path on Windows.
        for name in names:
            assert not name.startswith("/") and ".." not in name.split("/") and "\\" not in name, name
        archive.extractall(tmp_path / "stage")
    program = installer_program_name()
    source = installer_source_folder(tmp_path / "stage", program)
    assert source is not None, names
    # Everything the archive holds is in that folder, so the overlay brings
    # it all into the install folder, the console files beside the program.
    assert all(name.startswith(f"{source.name}/") for name in names), names
    assert (source / "resources" / "index.html").is_file()
    assert (source / program).read_bytes()[:2] == b"MZ"


def test_the_unpacked_program_runs_and_serves_its_console(release_zip, tmp_path, start_host):
    with zipfile.ZipFile(release_zip) as archive:
        archive.extractall(tmp_path / "stage")
    source = installer_source_folder(tmp_path / "stage", installer_program_name())
    host = start_host(binary=source / installer_program_name())
    reply = host.request("GET", "/", token=False)
    assert reply.status == 200
    assert reply.body == (source / "resources" / "index.html").read_bytes()
