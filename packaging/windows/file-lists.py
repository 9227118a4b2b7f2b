#!/usr/bin/python3
"""Writes the setup program's file lists for one staged program folder:
   file-lists.py PROGRAM_DIR OUT_DIR
install-files.nsh puts every file of the folder into $INSTDIR;
uninstall-files.nsh removes exactly those files and then their folders,
deepest first and only when empty, so the uninstaller never takes more than
the release brought."""

import pathlib
import sys


def nsis_text(text: str) -> str:
    """A double-quoted NSIS string holding text literally."""
    return '"' + text.replace("$", "$$").replace('"', '$\\"') + '"'


def installed(relative: pathlib.PurePosixPath) -> str:
    """The installed path of a file or folder of the release, as NSIS writes it."""
    inner = "\\".join(relative.parts).replace("$", "$$").replace('"', '$\\"')
    return '"$INSTDIR' + ("\\" + inner if inner else "") + '"'


def main(program_dir: str, out_dir: str) -> None:
    program = pathlib.Path(program_dir).resolve()
    out = pathlib.Path(out_dir)
    folders = sorted([program, *(p for p in program.rglob("*") if p.is_dir())])
    install, uninstall = [], []
    for folder in folders:
        files = sorted(p for p in folder.iterdir() if p.is_file())
        install.append(f"SetOutPath {installed(pathlib.PurePosixPath(folder.relative_to(program)))}")
        install += [f"File {nsis_text(str(file))}" for file in files]
        uninstall += [f"Delete {installed(pathlib.PurePosixPath(file.relative_to(program)))}" for file in files]
    for folder in sorted(folders[1:], key=lambda p: len(p.parts), reverse=True):
        uninstall.append(f"RMDir {installed(pathlib.PurePosixPath(folder.relative_to(program)))}")
    (out / "install-files.nsh").write_text("\n".join(install) + "\n", encoding="utf-8")
    (out / "uninstall-files.nsh").write_text("\n".join(uninstall) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main(*sys.argv[1:])
