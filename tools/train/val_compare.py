#!/usr/bin/python3
"""PSNR of engine models on the same held-out inputs and targets as a run's validation.csv, so a
run's figures can be set beside the shipped networks' and plain Lanczos enlargement.

Usage: val_compare.py --run DIR --qiro QIRO --models FOLDER MODEL...

Reads the run's config.json (pictures, kind, scale, seed, validation side), makes the validation
pairs as train.py does, enlarges each input with `qiro -n MODEL` (CPU, untiled) and prints one row
per model, plus one for Lanczos (PIL's 3-lobe filter): the mean PSNR and each picture's.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from types import SimpleNamespace

import numpy as np
from PIL import Image

import picture_files
import validate
from train import validation_cases


def engine(qiro, models, name, scale, small, work):
    src, out = os.path.join(work, "in.png"), os.path.join(work, "out.png")
    picture_files.write_png(src, small)
    env = dict(os.environ, QIRO_VULKAN="0")
    run = subprocess.run([qiro, "-i", src, "-t", "0", "-o", out, "-g", "0", "-m", models, "-n", name, "-s",
                          str(scale)], env=env, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"qiro failed on {name}: {run.stdout.strip().splitlines()[-1:]}")
    return picture_files.read_rgb(out)


def lanczos(small, scale):
    height, width = small.shape[:2]
    return np.asarray(Image.fromarray(small).resize((width * scale, height * scale), Image.LANCZOS))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", required=True)
    parser.add_argument("--qiro", required=True)
    parser.add_argument("--models", required=True)
    parser.add_argument("model", nargs="*")
    args = parser.parse_args()
    with open(os.path.join(args.run, "config.json")) as f:
        config = SimpleNamespace(**json.load(f))
    cases = validation_cases(config)
    print("| model | mean PSNR | " + " | ".join(name for name, _, _ in cases) + " |")
    print("|---|---|" + "---|" * len(cases))
    with tempfile.TemporaryDirectory() as work:
        for model in ["lanczos"] + args.model:
            scores = []
            for _, small, target in cases:
                if model == "lanczos":
                    result = lanczos(small, config.scale)
                else:
                    result = engine(args.qiro, args.models, model, config.scale, small, work)
                scores.append(validate.psnr(result, target))
            cells = " | ".join(f"{s:.2f}" for s in scores)
            print(f"| {model} | {sum(scores) / len(scores):.2f} | {cells} |")


if __name__ == "__main__":
    main()
