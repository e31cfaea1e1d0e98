#!/usr/bin/python3
"""Fetches the training photographs and prepares them for training.

Usage: prepare_data.py [--data DIR] [--survey]

Downloads the Debian packages named in tools/train/photos.tsv with `apt-get download` (nothing is
installed) into DIR/debs, unpacks them with `dpkg-deb -x` into DIR/unpacked, and checks every listed
file against its sha256 and its licence and attribution against the package's copyright file. The
pictures used for training and validation are then shrunk by a whole factor of 2 or more with
Lanczos, which leaves their own JPEG artefacts and sensor noise below one output pixel, and saved as
DIR/prepared/<train|val>/<name>.png. Pictures already prepared are kept.

--survey prints a row for every picture file in the packages in the list's form, with the
licence and attribution from the copyright file and "?" for the use: the start of a new list row,
to be decided by looking at the picture.

DIR defaults to $XDG_CACHE_HOME/norvale/train-data (~/.cache/norvale/train-data).
"""
import argparse
import glob
import hashlib
import os
import subprocess
import sys

import numpy as np

from PIL import Image

import debian_copyright
import photo_list
import picture_files

PICTURE_ENDINGS = (".jpg", ".jpeg", ".png")
# The prepared pictures' long side stays near this; the factor is never below 2.
TARGET_LONG_SIDE = 1600


def default_data_dir():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "norvale", "train-data")


def fetch_package(data, package, version):
    debs = os.path.join(data, "debs")
    os.makedirs(debs, exist_ok=True)
    pattern = os.path.join(debs, f"{package}_{version.split(':')[-1]}_*.deb")
    if not glob.glob(pattern):
        subprocess.run(["apt-get", "download", f"{package}={version}"], cwd=debs, check=True)
    (deb,) = glob.glob(pattern)
    unpacked = os.path.join(data, "unpacked", f"{package}_{version}")
    if not os.path.isdir(unpacked):
        tmp = unpacked + ".partial"
        subprocess.run(["rm", "-rf", tmp], check=True)
        os.makedirs(os.path.dirname(tmp), exist_ok=True)
        subprocess.run(["dpkg-deb", "-x", deb, tmp], check=True)
        os.replace(tmp, unpacked)
    return unpacked


def copyright_text(unpacked, package):
    with open(os.path.join(unpacked, "usr/share/doc", package, "copyright"), encoding="utf-8") as f:
        return f.read()


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def shrink(source, target):
    with Image.open(source) as im:
        rgb = im.convert("RGB")
    factor = max(2, max(rgb.size) // TARGET_LONG_SIDE)
    size = (rgb.width // factor, rgb.height // factor)
    picture_files.write_png(target, np.asarray(rgb.resize(size, Image.LANCZOS)))
    return factor, size


def survey(data, photos):
    for package, version in photo_list.packages(photos):
        unpacked = fetch_package(data, package, version)
        text = copyright_text(unpacked, package)
        for path in sorted(glob.glob(os.path.join(unpacked, "**/*"), recursive=True)):
            if path.lower().endswith(PICTURE_ENDINGS) and "/usr/share/doc/" not in path:
                rel = os.path.relpath(path, unpacked)
                licence, attribution = debian_copyright.licence_of(text, rel) or ("?", "?")
                print("\t".join([f"{package}={version}", rel, sha256(path), "?", licence, attribution, "?"]))


def prepare(data, photos):
    problems = []
    unpacked = {p: fetch_package(data, p, v) for p, v in photo_list.packages(photos)}
    for photo in photos:
        root = unpacked[photo.package]
        source = os.path.join(root, photo.path)
        if not os.path.isfile(source):
            problems.append(f"{photo.path}: not in {photo.package} {photo.version}")
            continue
        if sha256(source) != photo.sha256:
            problems.append(f"{photo.path}: sha256 differs from the list")
            continue
        stated = debian_copyright.licence_of(copyright_text(root, photo.package), photo.path)
        if stated != (photo.licence, photo.attribution):
            problems.append(f"{photo.path}: the copyright file says {stated}, the list "
                            f"{(photo.licence, photo.attribution)}")
            continue
        if photo.use == "rejected":
            continue
        folder = os.path.join(data, "prepared", photo.use)
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, photo.stem + ".png")
        if not os.path.exists(target):
            factor, size = shrink(source, target)
            print(f"prepared {photo.use}/{photo.stem}.png: 1/{factor}, {size[0]}x{size[1]}")
    if problems:
        sys.exit("prepare_data: " + "\n  ".join(["the pictures do not match the list:"] + problems))
    used = [p for p in photos if p.use != "rejected"]
    print(f"prepare_data: {len(used)} pictures ready in {os.path.join(data, 'prepared')} "
          f"({sum(p.use == 'train' for p in used)} train, {sum(p.use == 'val' for p in used)} val)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", default=default_data_dir())
    parser.add_argument("--survey", action="store_true")
    args = parser.parse_args()
    photos = photo_list.read()
    (survey if args.survey else prepare)(args.data, photos)


if __name__ == "__main__":
    main()
