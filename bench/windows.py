"""The Windows build under Wine, in a private prefix of its own: what
carries over from Windows there, measured by the same code as the Linux
build. Not measured: the comparison with nginx and the CPU time per
request (Wine's socket calls go through its server, a process of its own
that every Wine program shares, so neither the pinning nor the host's
/proc times describe the program), and the descriptor limit (Windows has
none). Memory figures are those of the Wine process, Wine's own included."""

import os
import pathlib
import shutil
import subprocess

from servers import Host

ROOT = pathlib.Path(__file__).resolve().parent.parent
WINE_RUN = ROOT / "scripts" / "wine-run.sh"


def drive_z(path):
    """A path of this machine as the program under Wine names it."""
    return "Z:" + str(path).replace("/", "\\")


class WinePrefix:
    """A fresh prefix with its server kept up for the whole run, so that no
    start pays for the server's."""

    def __init__(self, workdir):
        self.env = {"WINEPREFIX": str(pathlib.Path(workdir) / "wineprefix")}
        subprocess.run([str(WINE_RUN), "--make-prefix"], env={**os.environ, **self.env}, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)

    def close(self):
        subprocess.run([str(WINE_RUN), "--end-prefix"], env={**os.environ, **self.env}, timeout=60)


def bundle(exe, workdir, extra_files):
    """A private copy of the program with the benchmark's console files."""
    target = pathlib.Path(workdir) / "windows-bundle"
    shutil.copytree(pathlib.Path(exe).parent / "resources", target / "resources")
    for source in extra_files:
        os.link(source, target / "resources" / source.name)
    shutil.copy2(exe, target / pathlib.Path(exe).name)
    return target / pathlib.Path(exe).name


def host_starter(exe, prefix):
    def start(data_dir, cores=None, files=None):
        # A descriptor limit does not carry over to Windows.
        del files
        env = {**prefix.env, "LOCALAPPDATA": drive_z(data_dir.parent / "localappdata")}
        return Host(exe, data_dir, env=env, cores=cores, prefix=[str(WINE_RUN)], path_of=drive_z, timeout=120)

    return start


def available(exe):
    if not exe:
        return "no Windows build given (bench/run.sh builds it with the mingw-w64 toolchain)"
    if not pathlib.Path(exe).is_file():
        return f"{exe} does not exist"
    if not (shutil.which("wine64") or pathlib.Path("/usr/lib/wine/wine64").exists()):
        return "Wine is not installed"
    return None
