#!/usr/bin/env python3
"""Packs a release zip that two builds of one commit make byte for byte alike, and
writes SHA256SUMS beside it.

    release-zip.py SOURCE_DIR OUT_DIR NAME FILE...

The zip holds the files in the order given under the folder NAME/, each with the
time of the last commit (SOURCE_DATE_EPOCH when set, as for a source tree without
its history), a fixed mode (programs 755, texts 644) and nothing of the machine that
built it (no owner, no extra fields).
"""
import hashlib
import os
import subprocess
import sys
import time
import zipfile


def release_time(source_dir):
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        sys.exit("release-zip.py: no commit to take the release's time from: set SOURCE_DATE_EPOCH")
    return int(out.strip())


def main(source_dir, out_dir, name, *files):
    stamp = time.gmtime(max(release_time(source_dir), 315532800))[:6]  # a zip's times begin in 1980
    os.makedirs(out_dir, exist_ok=True)
    archive = os.path.join(out_dir, name + ".zip")
    with zipfile.ZipFile(archive + ".part", "w") as z:
        for path in files:
            entry = zipfile.ZipInfo(f"{name}/{os.path.basename(path)}", date_time=stamp)
            entry.create_system = 3  # the mode below is a Unix one
            mode = 0o755 if path.lower().endswith(".exe") else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(entry, f.read(), compresslevel=9)
    os.replace(archive + ".part", archive)
    with open(archive, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(out_dir, "SHA256SUMS"), "w", newline="\n") as f:
        f.write(f"{digest}  {name}.zip\n")


if __name__ == "__main__":
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
