"""Stand-ins for the Windows tools the host starts (netsh, PowerShell): one
tiny Windows program, built once per session with the cross compiler and
copied beside the program under the tool's name."""

import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "windows" / "standin.cpp"


@pytest.fixture(scope="session")
def standin_exe(tmp_path_factory):
    compiler = os.environ.get("TAVIX_STANDIN_CXX", "")
    if not compiler:
        pytest.skip("no Windows compiler named for the stand-ins")
    target = tmp_path_factory.mktemp("standin") / "standin.exe"
    subprocess.run([compiler, "-O1", "-static", str(SOURCE), "-o", str(target)],
                   check=True, capture_output=True)
    return target
