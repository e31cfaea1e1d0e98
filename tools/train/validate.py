"""PSNR of a network on the held-out pictures: RGB together, an 8-pixel border left out, the
result rounded to 8 bits first, as the quality table measures."""
import math

import numpy as np
import torch

import picture_files

BORDER = 8


def psnr(a, b, border=BORDER):
    a = a[border:-border, border:-border].astype(np.float64)
    b = b[border:-border, border:-border].astype(np.float64)
    mse = float(np.mean((a - b) ** 2))
    return float("inf") if mse == 0 else 10.0 * math.log10(255.0 ** 2 / mse)


def centre(rgb, side, scale):
    """The centre of a picture, at most side pixels square, its sides a multiple of the scale."""
    height, width = rgb.shape[:2]
    h, w = min(side, height) // scale * scale, min(side, width) // scale * scale
    top, left = (height - h) // 2, (width - w) // 2
    return rgb[top:top + h, left:left + w]


def evaluate(net, cases):
    """cases: (name, input, target) triples. Returns {name: PSNR}."""
    scores = {}
    net.eval()
    with torch.no_grad():
        for name, small, target in cases:
            result = picture_files.to_rgb(net(picture_files.to_tensor([small])))
            scores[name] = psnr(result, target)
    net.train()
    return scores
