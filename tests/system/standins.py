"""Stand-ins for the Windows tools the host starts (netsh, PowerShell): one
tiny Windows program, built once per session with the cross compiler and
copied beside the program under the tool's name; and a runner that starts a
program with a command line exactly as given."""

import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "windows" / "standin.cpp"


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
def standin_exe(tmp_path_factory):
    return build_windows_program(tmp_path_factory, SOURCE, "standin")


@pytest.fixture(scope="session")
def command_line_runner(tmp_path_factory):
    """run_command_line.exe: starts a program with a raw command line."""
    return build_windows_program(tmp_path_factory, SOURCE.parent / "run_command_line.cpp",
                                 "run_command_line", "-municode")
