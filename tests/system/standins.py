"""Stand-ins for the Windows tools the host starts (netsh, PowerShell): one
tiny Windows program (tests/windows/standin.cpp), which the test run puts in
the private Wine prefix's system folder under each tool's name. Each test
tells them what to answer, and reads what they recorded, in a folder of its
own (TAVIX_STANDIN_DIR in the host's environment, which the tools inherit).
Also a runner that starts a program with a command line exactly as given."""

import os
import pathlib
import shutil
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "windows" / "standin.cpp"

# Where Windows keeps the tools, as the host must name them.
SYSTEM_TOOLS = {
    "netsh.exe": r"C:\windows\system32\netsh.exe",
    "powershell.exe": r"C:\windows\system32\WindowsPowerShell\v1.0\powershell.exe",
}


def split_windows_command_line(line):
    """The arguments that a Windows program's C runtime (and
    CommandLineToArgvW) makes of its command line: the program name ends
    at the first blank outside quotes, taken as written; after it, 2n
    backslashes before a quote give n and the quote opens or closes,
    2n+1 give n and a literal quote, "" inside quotes is a literal quote,
    and other backslashes are plain."""
    args = []
    i, n = 0, len(line)
    name, quoted = [], False
    while i < n and (quoted or line[i] not in " \t"):
        if line[i] == '"':
            quoted = not quoted
        else:
            name.append(line[i])
        i += 1
    args.append("".join(name))
    while True:
        while i < n and line[i] in " \t":
            i += 1
        if i >= n:
            return args
        arg, quoted = [], False
        while i < n and (quoted or line[i] not in " \t"):
            if line[i] == "\\":
                run = 0
                while i < n and line[i] == "\\":
                    run += 1
                    i += 1
                if i < n and line[i] == '"':
                    arg.append("\\" * (run // 2))
                    if run % 2:
                        arg.append('"')
                        i += 1
                else:
                    arg.append("\\" * run)
                continue
            if line[i] == '"':
                if quoted and i + 1 < n and line[i + 1] == '"':
                    arg.append('"')
                    i += 2
                    continue
                quoted = not quoted
                i += 1
                continue
            arg.append(line[i])
            i += 1
        args.append("".join(arg))


def build_windows_program(tmp_path_factory, source, name, *flags):
    """Builds one small test program with the Windows cross compiler."""
    compiler = os.environ.get("TAVIX_STANDIN_CXX", "")
    if not compiler:
        pytest.skip("no Windows compiler named for the stand-ins")
    target = tmp_path_factory.mktemp(name) / f"{name}.exe"
    subprocess.run([compiler, "-O1", "-static", *flags, str(source), "-o", str(target)],
                   check=True, capture_output=True)
    return target


@pytest.fixture(scope="session")
def command_line_runner(tmp_path_factory):
    """run_command_line.exe: starts a program with a raw command line."""
    return build_windows_program(tmp_path_factory, SOURCE.parent / "run_command_line.cpp",
                                 "run_command_line", "-municode")


@pytest.fixture(scope="session")
def tray_command(tmp_path_factory):
    """tray_command.exe PID COMMAND: a menu command to a host's icon."""
    return build_windows_program(tmp_path_factory, SOURCE.parent / "tray_command.cpp",
                                 "tray_command", "-municode")


@pytest.fixture(scope="session")
def standin_exe():
    path = os.environ.get("TAVIX_STANDIN", "")
    if not path:
        pytest.skip("no Windows stand-in program named (TAVIX_STANDIN)")
    return pathlib.Path(path)


class StandIns:
    """What the system's stand-in tools answer in one test, and what they
    recorded there."""

    def __init__(self, folder, program):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.program = program

    def env(self):
        from conftest import program_path
        return {"TAVIX_STANDIN_DIR": program_path(self.folder)}

    def answer(self, tool, output: bytes):
        (self.folder / f"{tool}.out").write_bytes(output)

    def sleep(self, tool):
        (self.folder / f"{tool}.sleep").write_bytes(b"")

    def command_line(self, tool):
        """The raw command line of the tool's last start, or None."""
        path = self.folder / f"{tool}.cmdline"
        return path.read_text("utf-8") if path.exists() else None

    def image(self, tool):
        """The path of the program that ran under the tool's name, or None."""
        path = self.folder / f"{tool}.image"
        return path.read_text("utf-8") if path.exists() else None

    def plant(self, tool, folder, output: bytes):
        """A copy of the stand-in named like the tool in `folder`, answering
        `output` (which the system's never does)."""
        folder = pathlib.Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.program, folder / tool)
        (folder / f"{tool}.out").write_bytes(output)
        return folder / tool


@pytest.fixture
def standins(tmp_path, standin_exe):
    return StandIns(tmp_path / "standin", standin_exe)
