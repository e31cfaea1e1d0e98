#!/usr/bin/python3
"""Writes a run's trained weights as a text-param / binary-weights pair in the layout of the
published x4fast files, for tools/modelc: OUT.param and OUT.bin.

Usage: export.py --run DIR --out OUT

A recipe then names the pair as the published ones are named: with the pair at
models/trained/gen-x4.{param,bin}, "trained gen-x4" and `modelc --trained models/trained`.
"""
import argparse
import os
import sys

import checkpoint
import ncnn_files
from compact_net import CompactNet


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--run", required=True)
    parser.add_argument("--out", required=True, help="path of the pair without the extension")
    args = parser.parse_args()
    state = checkpoint.load(args.run)
    if state is None:
        sys.exit(f"export: no checkpoint in {args.run}")
    net = CompactNet(**state["shape"])
    net.load_state_dict(state["model"])
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    ncnn_files.save(net, args.out)
    print(f"export: step {state['step']} -> {args.out}.param, {args.out}.bin")


if __name__ == "__main__":
    main()
