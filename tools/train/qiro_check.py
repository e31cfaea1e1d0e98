#!/usr/bin/python3
"""Checks that the engine runs a compact network as PyTorch does: converts <net>.param/.bin with
modelc, enlarges a picture with qiro (on the CPU, float32, untiled) and with the PyTorch module,
and compares the two 8-bit results.

Usage: qiro_check.py --modelc MODELC --qiro QIRO --net BASE --picture PICTURE [--work DIR] [--limit 1]

Prints "maxdiff <grey levels> differing <samples>/<total>" and exits 1 when the largest difference
is above the limit, so the check can stand in a test as it is.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
import torch

import ncnn_files
import picture_files


def engine_result(args, work, scale):
    published, name = os.path.split(os.path.abspath(args.net))
    recipe = os.path.join(work, "check.recipe")
    with open(recipe, "w") as f:
        f.write(f"model check scale={scale} halo=32\nnet {name}\n")
    models = os.path.join(work, "models")
    os.makedirs(models, exist_ok=True)
    subprocess.run([args.modelc, "--packages", work, "--published", published, "--out", models, recipe],
                   check=True, stdout=subprocess.DEVNULL)
    out = os.path.join(work, "qiro.png")
    env = dict(os.environ, QIRO_VULKAN="0", QIRO_FLOAT32="1")
    run = subprocess.run([args.qiro, "-i", args.picture, "-t", "0", "-o", out, "-g", "0", "-m", models, "-n",
                          "check", "-s", str(scale)], env=env, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"qiro failed: {run.stdout.strip().splitlines()[-1:]} {run.stderr.strip()}")
    return picture_files.read_rgb(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--modelc", required=True)
    parser.add_argument("--qiro", required=True)
    parser.add_argument("--net", required=True, help="path of the .param/.bin pair without the extension")
    parser.add_argument("--picture", required=True)
    parser.add_argument("--work", help="folder for the converted model and the engine's result")
    parser.add_argument("--limit", type=int, default=1)
    parser.add_argument("--threads", type=int, default=2)
    args = parser.parse_args()
    torch.set_num_threads(args.threads)

    net = ncnn_files.load(args.net).eval()
    picture = picture_files.read_rgb(args.picture)
    with torch.no_grad():
        ours = picture_files.to_rgb(net(picture_files.to_tensor([picture])))
    with tempfile.TemporaryDirectory() as tmp:
        theirs = engine_result(args, args.work or tmp, net.scale)
    if ours.shape != theirs.shape:
        sys.exit(f"PyTorch gives {ours.shape}, the engine {theirs.shape}")
    diff = np.abs(ours.astype(np.int16) - theirs.astype(np.int16))
    print(f"maxdiff {int(diff.max())} differing {int((diff > 0).sum())}/{diff.size}")
    sys.exit(0 if diff.max() <= args.limit else 1)


if __name__ == "__main__":
    main()
