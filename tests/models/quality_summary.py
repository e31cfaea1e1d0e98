#!/usr/bin/python3
"""Prints the held-out comparison table of docs/TRAINING.md from quality_table.sh's quality.csv:
for each model and each protocol and picture set, the mean and the median PSNR over the pictures
and the mean gain over the baseline.

Usage: quality_summary.py QUALITY_CSV MODEL... (the order of the rows)
Standard library only; not part of the test suite.
"""
import csv
import statistics
import sys


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    rows = list(csv.DictReader(open(argv[1], newline="")))
    models = argv[2:]
    columns = sorted({(r["protocol"], r["set"]) for r in rows if r["model"] in models})
    print("| model | " + " | ".join(f"{p}, {s}: mean / median (gain)" for p, s in columns) + " |")
    print("|---|" + "---|" * len(columns))
    for model in models:
        cells = []
        for protocol, picture_set in columns:
            mine = [r for r in rows if (r["model"], r["protocol"], r["set"]) == (model, protocol, picture_set)]
            if not mine:
                cells.append("")
                continue
            psnr = [float(r["psnr"]) for r in mine]
            gain = statistics.mean(psnr) - statistics.mean(float(r["base_psnr"]) for r in mine)
            cells.append(f"{statistics.mean(psnr):.2f} / {statistics.median(psnr):.2f} (**{gain:+.2f}**)")
        print(f"| {model} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv)
