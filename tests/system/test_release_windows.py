"""The Windows release: its checksums and example update answers, the
program's identity as Windows reads it, and the setup program under Wine:
silent installs with the updater's switches and the other forms, the entry,
the shortcut, the installed program running, replacing an older version,
failures with a reason, and an uninstall that keeps the user's data."""

import datetime
import hashlib
import json
import re
import shutil
import subprocess
import urllib.parse
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import COMMAND_PREFIX, program_path, windows_only
from host_helpers import eventually
from release_fixtures import (PROGRAM, ROOT, UNINSTALL_KEY, UNINSTALLER, UPDATER_SWITCHES, VERSION, build_dir,
                              installed_files, pack_release, prefix, release)  # noqa: F401

pefile = pytest.importorskip("pefile")

pytestmark = windows_only

CLOUD_BASE = "https://cloud.tavix.localhost:47443"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# DLLs that every Windows 10 has; the mingw runtime's own DLLs are not among them.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
               "ole32.dll", "oleaut32.dll", "shlwapi.dll", "msvcrt.dll", "ws2_32.dll",
               "mswsock.dll", "winhttp.dll", "bcrypt.dll", "crypt32.dll", "iphlpapi.dll",
               "userenv.dll", "version.dll", "comctl32.dll", "ntdll.dll", "secur32.dll",
               "dnsapi.dll", "wtsapi32.dll", "ucrtbase.dll"}


def cache_setting(name):
    for line in (build_dir() / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise AssertionError(f"{name} is not in the build's cache")


# -- the release's files -----------------------------------------------------

def test_checksums_name_both_packages(release):
    lines = release.sums.read_text().splitlines()
    listed = {name: digest for digest, name in (line.split("  ", 1) for line in lines)}
    assert listed == {path.name: hashlib.sha256(path.read_bytes()).hexdigest()
                      for path in (release.setup, release.zip)}
    assert "the release is unsigned" in release.output


@pytest.mark.parametrize("package_type, package", [
    ("inno-setup-v1", "setup"), ("zip-overlay-v1", "zip")])
def test_update_answer_is_what_the_program_accepts(release, package_type, package):
    path = getattr(release, package)
    answer = json.loads(release.answer_path(package_type).read_text(encoding="utf-8"))
    assert list(answer) == ["ok", "latest_version", "package_type", "download_url", "sha256", "size"]
    assert answer["ok"] is True and answer["latest_version"] == VERSION
    assert answer["package_type"] == package_type
    assert answer["sha256"] == hashlib.sha256(path.read_bytes()).hexdigest()
    assert answer["size"] == path.stat().st_size
    # The package URL passes the program's trust rule: HTTPS on the cloud host.
    url = urllib.parse.urlsplit(answer["download_url"])
    assert (url.scheme, url.netloc) == ("https", urllib.parse.urlsplit(CLOUD_BASE).netloc)
    assert url.path == f"/downloads/{path.name}"


@pytest.mark.parametrize("download_base, accepted", [
    ("https://www.cloud.tavix.localhost/desktop/1.3.035/", True),
    ("http://cloud.tavix.localhost/downloads", False),
    ("https://cdn.example.net/downloads", False),
    ("https://cloud.tavix.localhost.example.net/downloads", False),
], ids=["www-host", "plain-http", "other-host", "lookalike-host"])
def test_download_base_must_be_one_the_program_trusts(tmp_path, download_base, accepted):
    done = pack_release(tmp_path, env={"TAVIX_DOWNLOAD_BASE": download_base}, check=False)
    if accepted:
        assert done.returncode == 0, done.stderr
        answer = json.loads((tmp_path / "update-answer-zip-overlay-v1.json").read_text())
        assert answer["download_url"] == (download_base.rstrip("/")
                                          + f"/Tavix-LAN-Control-v{VERSION}.zip")
    else:
        assert done.returncode != 0
        assert "cloud.tavix.localhost" in done.stderr
        # Refused before anything was packed.
        assert list(tmp_path.iterdir()) == []


# -- the program's identity --------------------------------------------------

def resources_of(pe, type_id):
    """The data of every resource of one type: {(name id, language): bytes}."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                found[(name.id, language.id)] = pe.get_data(entry.OffsetToData, entry.Size)
    return found


def ico_images(ico: bytes):
    """The images of an .ico file: {(width, height): bytes}."""
    count = int.from_bytes(ico[4:6], "little")
    images = {}
    for index in range(count):
        entry = ico[6 + 16 * index:6 + 16 * (index + 1)]
        width, height = entry[0] or 256, entry[1] or 256
        size = int.from_bytes(entry[8:12], "little")
        offset = int.from_bytes(entry[12:16], "little")
        images[(width, height)] = ico[offset:offset + size]
    return images


@pytest.fixture(scope="module")
def released_program(release):
    return pefile.PE(data=release.program_files()[PROGRAM])


def version_strings(pe):
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def committed_icon():
    return ico_images((ROOT / "packaging" / "windows" / "tavix-lan-control.ico").read_bytes())


def test_version_information_comes_from_the_version_and_the_settings(released_program):
    strings = version_strings(released_program)
    assert strings["ProductName"] == "Tavix LAN Control"
    assert strings["FileVersion"] == strings["ProductVersion"] == VERSION
    assert strings["FileDescription"]
    assert strings["CompanyName"] == cache_setting("TAVIX_COMPANY_NAME") != ""
    assert strings["LegalCopyright"] == cache_setting("TAVIX_LEGAL_COPYRIGHT") != ""
    fixed = released_program.VS_FIXEDFILEINFO[0]
    # 1.3.035 as four numbers, the way the updater compares versions.
    numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
    assert numbers == [1, 3, 35, 0]
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (fixed.FileVersionMS,
                                                                fixed.FileVersionLS)


def test_the_icon_is_the_projects_icon(released_program):
    committed = committed_icon()
    assert {(16, 16), (32, 32), (48, 48), (256, 256)} <= set(committed)
    images = list(resources_of(released_program, pefile.RESOURCE_TYPE["RT_ICON"]).values())
    assert sorted(images) == sorted(committed.values())
    assert resources_of(released_program, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])


def test_the_manifest_runs_as_invoker_on_windows_10_and_11_with_long_paths(released_program):
    manifests = resources_of(released_program, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    # ID 1: the manifest Windows applies to a program.
    assert [name for name, _ in manifests] == [1]
    root = ElementTree.fromstring(next(iter(manifests.values())))
    level = root.find(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
    assert level.get("level") == "asInvoker"
    supported = [e.get("Id") for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")]
    assert supported == [WINDOWS_10_AND_11]
    long_paths = root.find(".//{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware")
    assert long_paths.text.strip() == "true"
    # Sharp on high-DPI screens, in the current style of the system's controls.
    awareness = root.find(".//{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness")
    assert awareness.text.split(",")[0].strip() == "PerMonitorV2"
    aware = root.find(".//{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware")
    assert aware.text.strip() == "true/pm"
    controls = [e for e in root.iter("{urn:schemas-microsoft-com:asm.v1}assemblyIdentity")
                if e.get("name") == "Microsoft.Windows.Common-Controls"]
    assert [e.get("version") for e in controls] == ["6.0.0.0"]


def test_imports_only_dlls_every_windows_10_has(released_program):
    imported = {entry.dll.decode().lower() for entry in released_program.DIRECTORY_ENTRY_IMPORT}
    assert imported <= SYSTEM_DLLS, imported - SYSTEM_DLLS
    for runtime in ("libstdc++", "libgcc", "winpthread"):
        assert not any(runtime in name for name in imported)


def test_the_setup_program_carries_the_version_and_icon(release):
    setup = pefile.PE(str(release.setup))
    strings = version_strings(setup)
    assert strings["ProductName"] == "Tavix LAN Control"
    assert strings["ProductVersion"] == VERSION
    assert strings["CompanyName"] == cache_setting("TAVIX_COMPANY_NAME")
    committed = committed_icon()
    images = resources_of(setup, pefile.RESOURCE_TYPE["RT_ICON"]).values()
    assert committed[(256, 256)] in images


# -- the setup program under Wine ---------------------------------------------

def assert_installed(prefix, release, folder, root="HKCU"):
    assert installed_files(folder) == {**release.program_files(),
                                       UNINSTALLER: (folder / UNINSTALLER).read_bytes()}
    entry = prefix.entry(root)
    location = program_path(folder)
    uninstaller = f'"{location}\\{UNINSTALLER}"'
    assert entry == {
        "DisplayName": "Tavix LAN Control",
        "DisplayVersion": VERSION,
        "Publisher": cache_setting("TAVIX_COMPANY_NAME"),
        "DisplayIcon": f"{location}\\{PROGRAM},0",
        "InstallLocation": location,
        "EstimatedSize": entry["EstimatedSize"],
        "UninstallString": uninstaller,
        "QuietUninstallString": f"{uninstaller} /S",
        "NoModify": 1,
        "NoRepair": 1,
        "URLInfoAbout": cache_setting("TAVIX_ABOUT_URL"),
        "HelpLink": cache_setting("TAVIX_HELP_URL"),
        "InstallDate": entry["InstallDate"],
    }
    # Today, as the list of installed apps sorts it (the prefix's local date).
    assert re.fullmatch(r"20\d\d(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])", entry["InstallDate"])
    assert abs(datetime.date(int(entry["InstallDate"][:4]), int(entry["InstallDate"][4:6]),
                             int(entry["InstallDate"][6:])) - datetime.date.today()).days <= 1
    # In KiB, about what the files take on disk, where each file and folder
    # fills whole blocks of 4 KiB.
    files = release.program_files()
    size = sum(len(data) for data in files.values())
    assert size // 1024 <= entry["EstimatedSize"] <= size // 1024 + 4 * len(files) + 64
    shortcut = prefix.machine_shortcut if root == "HKLM" else prefix.user_shortcut
    # The shortcut's strings (working folder, icon) are UTF-16 and name the program.
    assert f"{location}\\{PROGRAM}".encode("utf-16-le") in shortcut.read_bytes()


def assert_uninstalled(prefix, folder, root="HKCU"):
    shortcut = prefix.machine_shortcut if root == "HKLM" else prefix.user_shortcut
    # The uninstaller hands over to a copy of itself in TEMP and ends at once.
    eventually(lambda: not folder.exists() and prefix.entry(root) is None and not shortcut.exists(),
               "the program, its uninstall entry and its shortcut gone", timeout=60)


def test_the_updaters_switches_install_a_program_that_runs(prefix, release, tmp_path, start_host):
    # Blanks and Chinese letters: the folder crosses the updater's command line.
    folder = tmp_path / "工具 目录" / "Tavix LAN Control"
    code = prefix.run_setup(release.setup, f'{UPDATER_SWITCHES} /DIR="{program_path(folder)}"')
    assert code == 0, prefix.log()
    assert prefix.log() == f"Tavix LAN Control {VERSION} installed for this user into {program_path(folder)}"
    assert_installed(prefix, release, folder)

    host = start_host(binary=folder / PROGRAM)
    reply = host.request("GET", "/", token=False)
    assert reply.status == 200
    assert reply.body == (folder / "resources" / "index.html").read_bytes()
    host.stop()

    assert prefix.uninstall(folder, UPDATER_SWITCHES) == 0
    assert_uninstalled(prefix, folder)


@pytest.mark.parametrize("install, uninstall", [
    ('/dir="{folder}" /norestart /suppressmsgboxes /verysilent', "/VerySilent /SuppressMsgBoxes"),
    ('/SILENT /SUPPRESSMSGBOXES "/DIR={folder}"', "/SILENT /SUPPRESSMSGBOXES"),
    ("/S /D={folder}", "/S"),
    # NSIS itself reads /D= only unquoted and last: both forms install there.
    ('/VERYSILENT /SUPPRESSMSGBOXES "/D={folder}"', "/S"),
    ('/VERYSILENT /SUPPRESSMSGBOXES /D="{folder}"', "/S"),
], ids=["any-order-and-case", "silent", "nsis", "quoted-d", "d-with-quoted-folder"])
def test_other_switch_forms(prefix, release, tmp_path, install, uninstall):
    folder = tmp_path / "Tavix LAN Control"
    assert prefix.run_setup(release.setup, install.format(folder=program_path(folder))) == 0, prefix.log()
    assert_installed(prefix, release, folder)
    assert prefix.uninstall(folder, uninstall) == 0
    assert_uninstalled(prefix, folder)


def test_per_user_by_default_and_the_uninstall_keeps_the_users_data(prefix, release, start_host):
    folder = prefix.local_app_data / "Programs" / "Tavix LAN Control"
    data = prefix.local_app_data / "Tavix LAN Control"
    shutil.rmtree(folder, ignore_errors=True)
    assert prefix.run_setup(release.setup, UPDATER_SWITCHES) == 0, prefix.log()
    try:
        assert_installed(prefix, release, folder)
        # The program keeps its data beside the install folder by default.
        host = start_host(binary=folder / PROGRAM, data_dir=False,
                          env={"LOCALAPPDATA": program_path(prefix.local_app_data)})
        host.stop()
        assert (data / "runtime.json").is_file()
        (data / "cloud-cookies.txt").write_text("#LWP-Cookies-2.0\n")
        before = installed_files(data)

        assert prefix.uninstall(folder) == 0
        assert_uninstalled(prefix, folder)
        assert installed_files(data) == before
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(data, ignore_errors=True)


def test_elevated_into_program_files_installs_for_every_user(prefix, release):
    # Wine runs every program with administrator rights.
    folder = prefix.program_files / "Tavix LAN Control"
    shutil.rmtree(folder, ignore_errors=True)
    code = prefix.run_setup(release.setup, f'{UPDATER_SWITCHES} /DIR="{program_path(folder)}"')
    try:
        assert code == 0, prefix.log()
        assert "installed for every user" in prefix.log()
        assert_installed(prefix, release, folder, root="HKLM")
        assert prefix.entry("HKCU") is None and not prefix.user_shortcut.exists()
        assert prefix.uninstall(folder, UPDATER_SWITCHES) == 0
        assert_uninstalled(prefix, folder, root="HKLM")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_installing_over_an_older_version_replaces_it(prefix, release, tmp_path):
    # An older release whose console had a file the new one no longer has.
    old_build = tmp_path / "old-build"
    old_build.mkdir()
    for name in (PROGRAM, "CMakeCache.txt", "release-settings.nsh"):
        shutil.copy(build_dir() / name, old_build / name)
    shutil.copytree(build_dir() / "resources", old_build / "resources")
    (old_build / "resources" / "index.html").write_text("the old console")
    (old_build / "resources" / "old-only.js").write_text("// gone in the new version")
    pack_release(tmp_path / "old-dist", build=old_build, env={"TAVIX_SIGN_PFX": ""})
    old_setup = tmp_path / "old-dist" / release.setup.name

    folder = tmp_path / "Tavix LAN Control"
    switches = f'{UPDATER_SWITCHES} /DIR="{program_path(folder)}"'
    assert prefix.run_setup(old_setup, switches) == 0, prefix.log()
    assert (folder / "resources" / "old-only.js").exists()
    (folder / "notes.txt").write_text("the user's own file")
    assert prefix.run_setup(release.setup, switches) == 0, prefix.log()

    notes = (folder / "notes.txt").read_text()
    (folder / "notes.txt").unlink()
    assert_installed(prefix, release, folder)
    # Not one of the release's files: the earlier uninstaller left it.
    assert notes == "the user's own file"
    assert prefix.uninstall(folder) == 0
    assert_uninstalled(prefix, folder)


@pytest.mark.parametrize("folder, message", [
    ("relative", "is not a full path"),
    ("relative-d", "is not a full path"),
    ("under-a-file", "cannot be created"),
    # A file skipped would leave a broken program behind an exit code of 0.
    ("a-file-in-the-way", "Not every file could be written"),
], ids=["relative-folder", "relative-d", "folder-cannot-be-made", "file-cannot-be-written"])
def test_a_failed_install_exits_non_zero_with_a_reason(prefix, release, tmp_path, folder, message):
    if folder == "relative-d":
        target = "Tools\\Tavix LAN Control"
        assert prefix.run_setup(release.setup, f"/S /D={target}") == 2
        assert message in prefix.log() and target in prefix.log()
        assert prefix.entry() is None
        return
    if folder == "relative":
        target = "Tools\\Tavix LAN Control"
    elif folder == "under-a-file":
        (tmp_path / "a file").write_text("")
        target = program_path(tmp_path / "a file" / "Tavix LAN Control")
    else:
        (tmp_path / "Tavix LAN Control" / "resources" / "index.html").mkdir(parents=True)
        target = program_path(tmp_path / "Tavix LAN Control")
    code = prefix.run_setup(release.setup, f'{UPDATER_SWITCHES} /DIR="{target}"')
    assert code == 2
    assert message in prefix.log() and target in prefix.log()
    assert prefix.entry() is None


def test_silent_upgrade_closes_the_running_program(prefix, release, tmp_path, start_host, monkeypatch):
    folder = tmp_path / "Tavix LAN Control"
    switches = f'{UPDATER_SWITCHES} /DIR="{program_path(folder)}"'
    assert prefix.run_setup(release.setup, switches) == 0, prefix.log()
    # Running with the default data folder, as a start from the menu does;
    # the setup, like every program of the session, has the same LOCALAPPDATA.
    local = program_path(prefix.local_app_data)
    monkeypatch.setenv("LOCALAPPDATA", local)
    host = start_host(binary=folder / PROGRAM, data_dir=False, env={"LOCALAPPDATA": local})
    (folder / "resources" / "index.html").write_text("changed since")
    assert prefix.run_setup(release.setup, switches) == 0, prefix.log()
    # It ended the clean way, and its files were replaced.
    assert host.wait(timeout=30) == 0
    assert_installed(prefix, release, folder)
    assert prefix.uninstall(folder) == 0
    assert_uninstalled(prefix, folder)


def test_an_install_into_a_second_folder_replaces_the_first(prefix, release, tmp_path):
    first, second = tmp_path / "first" / "Tavix LAN Control", tmp_path / "second" / "Tavix LAN Control"
    assert prefix.run_setup(release.setup, f'{UPDATER_SWITCHES} /DIR="{program_path(first)}"') == 0
    (first / "notes.txt").write_text("the user's own file")
    assert prefix.run_setup(release.setup, f'{UPDATER_SWITCHES} /DIR="{program_path(second)}"') == 0, \
        prefix.log()
    # The first install is gone (what the release did not bring stays), and
    # the one entry and shortcut name the second.
    assert installed_files(first) == {"notes.txt": b"the user's own file"}
    assert_installed(prefix, release, second)
    # Without a folder named, the registered install is the one replaced.
    assert prefix.run_setup(release.setup, UPDATER_SWITCHES) == 0, prefix.log()
    assert_installed(prefix, release, second)
    assert prefix.uninstall(second) == 0
    assert_uninstalled(prefix, second)


def set_installed_version(prefix, version):
    subprocess.run([*COMMAND_PREFIX, "reg", "add", f"HKCU\\{UNINSTALL_KEY}", "/v", "DisplayVersion",
                    "/d", version, "/f"], capture_output=True, timeout=120)
    eventually(lambda: prefix.entry()["DisplayVersion"] == version, "the version changed")


def test_a_downgrade_is_refused_unless_allowed(prefix, release, tmp_path):
    folder = tmp_path / "Tavix LAN Control"
    switches = f'{UPDATER_SWITCHES} /DIR="{program_path(folder)}"'
    assert prefix.run_setup(release.setup, switches) == 0, prefix.log()
    set_installed_version(prefix, "9.0.0")
    assert prefix.run_setup(release.setup, switches) == 2
    assert "9.0.0 is installed, which is newer" in prefix.log()
    assert "/ALLOWDOWNGRADE" in prefix.log()
    assert prefix.entry()["DisplayVersion"] == "9.0.0"
    # The same version again, or an older one, is no downgrade.
    set_installed_version(prefix, "1.0.0")
    assert prefix.run_setup(release.setup, switches) == 0, prefix.log()
    set_installed_version(prefix, "9.0.0")
    assert prefix.run_setup(release.setup, f"{switches} /ALLOWDOWNGRADE") == 0, prefix.log()
    assert prefix.entry()["DisplayVersion"] == VERSION
    assert prefix.uninstall(folder) == 0
    assert_uninstalled(prefix, folder)


def test_the_log_goes_where_log_asks_and_uninstaller_copies_are_cleaned_up(prefix, release, tmp_path):
    folder = tmp_path / "Tavix LAN Control"
    log = tmp_path / "logs here" / "setup.log"
    log.parent.mkdir()
    code = prefix.run_setup(release.setup,
                            f'{UPDATER_SWITCHES} /DIR="{program_path(folder)}" /LOG="{program_path(log)}"')
    assert code == 0
    assert log.read_bytes().decode("utf-16").strip().startswith(f"Tavix LAN Control {VERSION} installed")
    # A copy an earlier uninstaller left in TEMP, as each one runs from one.
    leftover = prefix.temp / "~nsuZ.tmp"
    leftover.mkdir(exist_ok=True)
    (leftover / "Au_.exe").write_bytes(b"MZ")
    assert prefix.uninstall(folder, "/S") == 0
    assert_uninstalled(prefix, folder)
    assert not leftover.exists()
