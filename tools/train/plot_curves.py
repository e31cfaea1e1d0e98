#!/usr/bin/python3
"""Draws learning curves: the validation PSNR of training runs against the step, as an SVG picture
for docs/TRAINING.md. Standard library only.

Usage: plot_curves.py --out FILE.svg [--title TEXT] [--line NAME=DB ...] LABEL=RUN_DIR[@OFFSET] ...

Each LABEL=RUN_DIR draws RUN_DIR/validation.csv (written by train.py at every checkpoint); @OFFSET
moves a run that was started from another run's weights along the step axis by that many steps,
so that a chain of runs reads as one curve. Each --line NAME=DB draws a level for comparison (the
published weights, Lanczos, a shipped network on the same pictures).
"""
import argparse
import csv
import os
import sys

import atomic_file

WIDTH, HEIGHT = 820, 420
LEFT, RIGHT, TOP, BOTTOM = 64, 250, 36, 48
COLOURS = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#17becf", "#8c564b")


def read_curve(run_dir, offset):
    with open(os.path.join(run_dir, "validation.csv"), newline="") as f:
        rows = list(csv.reader(f))
    if not rows or rows[0][:2] != ["step", "mean_psnr"]:
        raise SystemExit(f"{run_dir}/validation.csv: not a validation log of train.py")
    return [(int(r[0]) + offset, float(r[1])) for r in rows[1:] if r]


def parse_run(text):
    label, sep, where = text.partition("=")
    if not sep or not label:
        raise SystemExit(f"expected LABEL=RUN_DIR[@OFFSET], got {text!r}")
    run_dir, _, offset = where.partition("@")
    return label, run_dir, int(offset or 0)


def parse_line(text):
    name, sep, value = text.partition("=")
    if not sep:
        raise SystemExit(f"expected NAME=DB, got {text!r}")
    return name, float(value)


def nice_step(span, ticks):
    raw = span / ticks
    magnitude = 10 ** len(str(int(raw))) / 10 if raw >= 1 else 0.1
    for factor in (1, 2, 2.5, 5, 10):
        if raw <= factor * magnitude:
            return factor * magnitude
    return 10 * magnitude


def svg(curves, lines, title):
    xs = [x for _, points in curves for x, _ in points] or [0, 1]
    ys = [y for _, points in curves for _, y in points] + [v for _, v in lines]
    x_max = max(xs) or 1
    y_low, y_high = min(ys), max(ys)
    pad = max(0.1, (y_high - y_low) * 0.08)
    y_low, y_high = y_low - pad, y_high + pad
    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def px(x):
        return LEFT + plot_w * x / x_max

    def py(y):
        return TOP + plot_h * (y_high - y) / (y_high - y_low)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
           f'<text x="{LEFT}" y="20" font-size="14">{title}</text>']
    y_tick = nice_step(y_high - y_low, 6)
    y = (int(y_low / y_tick) + 1) * y_tick
    while y < y_high:
        out.append(f'<line x1="{LEFT}" x2="{LEFT + plot_w}" y1="{py(y):.1f}" y2="{py(y):.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{LEFT - 6}" y="{py(y) + 4:.1f}" text-anchor="end">{y:.1f}</text>')
        y += y_tick
    x_tick = nice_step(x_max, 6)
    x = 0.0
    while x <= x_max:
        out.append(f'<line x1="{px(x):.1f}" x2="{px(x):.1f}" y1="{TOP}" y2="{TOP + plot_h}" stroke="#eee"/>')
        out.append(f'<text x="{px(x):.1f}" y="{TOP + plot_h + 16}" text-anchor="middle">{int(x)}</text>')
        x += x_tick
    out.append(f'<rect x="{LEFT}" y="{TOP}" width="{plot_w}" height="{plot_h}" fill="none" stroke="#333"/>')
    out.append(f'<text x="{LEFT + plot_w / 2}" y="{HEIGHT - 10}" text-anchor="middle">training step</text>')
    out.append(f'<text transform="translate(16 {TOP + plot_h / 2}) rotate(-90)" text-anchor="middle">'
               'validation PSNR (dB)</text>')
    legend_y = TOP + 8
    for i, (name, value) in enumerate(lines):
        out.append(f'<line x1="{LEFT}" x2="{LEFT + plot_w}" y1="{py(value):.1f}" y2="{py(value):.1f}" '
                   f'stroke="#777" stroke-dasharray="{4 + 2 * i} 4"/>')
        out.append(f'<line x1="{WIDTH - RIGHT + 12}" x2="{WIDTH - RIGHT + 36}" y1="{legend_y}" y2="{legend_y}" '
                   f'stroke="#777" stroke-dasharray="{4 + 2 * i} 4"/>')
        out.append(f'<text x="{WIDTH - RIGHT + 42}" y="{legend_y + 4}">{name} {value:.2f}</text>')
        legend_y += 18
    for i, (label, points) in enumerate(curves):
        colour = COLOURS[i % len(COLOURS)]
        path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="1.6"/>')
        out.append(f'<line x1="{WIDTH - RIGHT + 12}" x2="{WIDTH - RIGHT + 36}" y1="{legend_y}" y2="{legend_y}" '
                   f'stroke="{colour}" stroke-width="2"/>')
        out.append(f'<text x="{WIDTH - RIGHT + 42}" y="{legend_y + 4}">{label}</text>')
        legend_y += 18
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True)
    p.add_argument("--title", default="Validation PSNR on the held-apart training photos")
    p.add_argument("--line", action="append", default=[], type=parse_line)
    p.add_argument("runs", nargs="+", type=parse_run)
    args = p.parse_args(argv)
    curves = [(label, read_curve(run_dir, offset)) for label, run_dir, offset in args.runs]
    atomic_file.write_bytes(args.out, svg(curves, args.line, args.title).encode())


if __name__ == "__main__":
    main(sys.argv[1:])
