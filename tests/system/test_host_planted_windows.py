"""DLLs planted beside the Windows program (a Downloads folder, say) under
the names of system DLLs that are not KnownDLLs must not load into it."""

import os
import pathlib
import shutil

import pytest

from conftest import REUSED, spawn_ran, windows_only

pytestmark = windows_only

PLANTED = ("winhttp.dll", "bcrypt.dll", "mswsock.dll", "iphlpapi.dll")
# Wine prefers its own built-in DLLs wherever a copy lies; these make it
# search as Windows does, the program's folder first.
WINDOWS_SEARCH = {"WINE_EXTRA_OVERRIDES": ",".join(name[:-4] for name in PLANTED) + "=n,b"}


@pytest.fixture
def planted_dll():
    path = os.environ.get("TAVIX_PLANTED_DLL", "")
    if not path:
        pytest.skip("no planted DLL named (TAVIX_PLANTED_DLL)")
    return pathlib.Path(path)


def test_dlls_planted_beside_the_program_do_not_load(start_host, bundle, planted_dll, tmp_path):
    binary = bundle()
    for name in PLANTED:
        shutil.copy(planted_dll, binary.parent / name)
    data = tmp_path / "data"
    # BCrypt makes the start's token, mswsock accepts the connection, and
    # for the second start iphlpapi names the owner of the first one's
    # socket and WinHTTP asks it whether it is alive.
    host = start_host(binary=binary, data_dir=data, env=WINDOWS_SEARCH)
    assert host.request("GET", "/api/health", token=False).status == 200
    second, line = spawn_ran("--no-open", "--port", "0", data_dir=data, binary=binary,
                             env=WINDOWS_SEARCH)
    assert second.wait(timeout=30) == 0
    assert line.startswith(REUSED)
    for stream in (second.stdout, second.stderr):
        stream.close()
    assert sorted(p.name for p in binary.parent.iterdir() if p.name.endswith(".loaded")) == []
