#!/usr/bin/python3
"""Writes, for each package of a release, the update answer that the cloud
serves for it, so it can be published without editing JSON by hand:
   update-answers.py DIST_DIR VERSION CLOUD_BASE DOWNLOAD_BASE
 -> DIST_DIR/update-answer-inno-setup-v1.json (the setup program)
    DIST_DIR/update-answer-zip-overlay-v1.json (the zip)
DOWNLOAD_BASE is the folder URL the packages are published under. The
program takes a package only over HTTPS from the cloud host or its www
name; a base it would refuse is refused, and
   update-answers.py --check CLOUD_BASE DOWNLOAD_BASE
does only that, so a release can stop before it packs anything."""

import hashlib
import json
import pathlib
import sys
import urllib.parse

PACKAGES = [
    ("inno-setup-v1", "Tavix-LAN-Control-Setup-v{version}.exe"),
    ("zip-overlay-v1", "Tavix-LAN-Control-v{version}.zip"),
]


def trusted_hosts(cloud_base: str):
    host = (urllib.parse.urlsplit(cloud_base).hostname or "").lower()
    return {host, "www." + host}


def check_download_base(download_base: str, cloud_base: str) -> None:
    parts = urllib.parse.urlsplit(download_base)
    hosts = trusted_hosts(cloud_base)
    if parts.scheme.lower() != "https" or (parts.hostname or "").lower() not in hosts:
        sys.exit(f"download base {download_base!r}: the program only downloads over HTTPS from "
                 f"{' or '.join(sorted(hosts))}")


def sha256_of(path: pathlib.Path) -> str:
    digest = hashlib.sha256()
    with path.open("rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main(dist_dir: str, version: str, cloud_base: str, download_base: str) -> None:
    check_download_base(download_base, cloud_base)
    dist = pathlib.Path(dist_dir)
    for package_type, pattern in PACKAGES:
        name = pattern.format(version=version)
        package = dist / name
        answer = {
            "ok": True,
            "latest_version": version,
            "package_type": package_type,
            "download_url": download_base.rstrip("/") + "/" + urllib.parse.quote(name),
            "sha256": sha256_of(package),
            "size": package.stat().st_size,
        }
        target = dist / f"update-answer-{package_type}.json"
        target.write_text(json.dumps(answer, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
        print(target)


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        check_download_base(sys.argv[3], sys.argv[2])
    else:
        main(*sys.argv[1:])
