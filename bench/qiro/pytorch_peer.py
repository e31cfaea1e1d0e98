#!/usr/bin/python3
"""The peer of the engine benchmark: one of our model files run by PyTorch on the CPU.

Reads <models>/<name>.param and <name>.bin (the published weights, as modelc converted them; the
format is described in qiro/include/qiro/model_file.h) into PyTorch ops, one per layer, runs the
forward pass on a picture and prints one line:

    <name> forward <best seconds> threads <n> maxdiff <grey levels against a qiro result inside the halo, or ->

Usage: pytorch_peer.py MODELS NAME PICTURE THREADS [QIRO_RESULT.png]

The picture is read with ImageMagick's `convert` (no Python imaging package needed); the forward
pass runs twice after a warm-up run and the best is kept, so the figure is PyTorch's steady state,
not its start-up. With QIRO_RESULT the output is turned into 8-bit samples as the engine does and
the largest difference is printed, which shows that both ran the same network.
"""
import struct
import subprocess
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F


def read_weights(path):
    data = open(path, "rb").read()
    if data[:8] != b"QIROBIN\0":
        sys.exit(f"{path}: not a qiro weight file")
    version, _, count = struct.unpack_from("<IIQ", data, 8)
    if version == 1:
        return np.frombuffer(data, "<f4", count, 24).astype(np.float32)
    values, offset = [], 24
    while sum(len(v) for v in values) < count:
        kind, n = struct.unpack_from("<II", data, offset)
        offset += 8
        if kind == 0:
            values.append(np.frombuffer(data, "<f4", n, offset).astype(np.float32))
            offset += 4 * n
        else:
            values.append(np.frombuffer(data, "<f2", n, offset).astype(np.float32))
            offset += (2 * n + 3) // 4 * 4
    return np.concatenate(values)


def mirror_index(n, pad, size):
    """Indices of a mirror padding that does not repeat the edge sample, periodic past one mirror."""
    if n == 1:
        return torch.zeros(size, dtype=torch.long)
    period = 2 * (n - 1)
    i = (torch.arange(size) - pad) % period
    return torch.where(i < n, i, period - i)


def activate(x, keys):
    act = keys.get("act", "none")
    if act == "relu":
        return F.relu(x)
    if act == "leaky":
        return F.leaky_relu(x, float(keys["slope"]))
    if act == "sigmoid":
        return torch.sigmoid(x)
    return x


class Network:
    def __init__(self, models, name):
        self.layers = []
        weights = torch.from_numpy(read_weights(f"{models}/{name}.bin"))
        used = 0

        def take(n):
            nonlocal used
            piece = weights[used:used + n]
            used += n
            return piece

        for line in open(f"{models}/{name}.param"):
            tokens = line.split()
            if not tokens or tokens[0].startswith("#") or tokens[0] == "qiro-param":
                continue
            op = tokens[0]
            if op == "model":
                self.model = dict(t.split("=", 1) for t in tokens[1:])
                continue
            if op == "input":
                self.input = tokens[1]
                continue
            if op == "output":
                self.output = tokens[1]
                continue
            keys = dict(t.split("=", 1) for t in tokens[3:])
            layer = {"op": op, "out": tokens[1], "in": tokens[2].split(","), "keys": keys}
            if op in ("conv", "deconv"):
                k, cin, cout = int(keys["k"]), int(keys["cin"]), int(keys["cout"])
                w = take(cout * cin * k * k).reshape(cout, cin, k, k)
                # A transposed conv's weights are (in, out, k, k) in PyTorch; the file holds (out, in).
                layer["w"] = w if op == "conv" else w.permute(1, 0, 2, 3).contiguous()
                layer["b"] = take(cout).clone()
            elif op == "prelu":
                layer["w"] = take(int(keys["channels"])).clone()
            elif op == "dense":
                cin, cout = int(keys["cin"]), int(keys["cout"])
                layer["w"] = take(cout * cin).reshape(cout, cin).clone()
                layer["b"] = take(cout).clone()
            self.layers.append(layer)
        if used != len(weights):
            sys.exit(f"{name}: {used} weights used of {len(weights)}")

    @torch.no_grad()
    def forward(self, picture):
        t = {self.input: picture}
        for layer in self.layers:
            op, keys = layer["op"], layer["keys"]
            x = [t[name] for name in layer["in"]]
            if op == "conv":
                k, stride = int(keys["k"]), int(keys.get("stride", 1))
                src, pad = x[0], 0
                if keys["pad"] == "zero":
                    pad = k // 2
                elif keys["pad"] == "edge":
                    src = F.pad(src, (k // 2,) * 4, mode="replicate")
                y = activate(F.conv2d(src, layer["w"], layer["b"], stride=stride, padding=pad), keys)
            elif op == "deconv":
                y = F.conv_transpose2d(x[0], layer["w"], layer["b"], stride=int(keys["stride"]),
                                       padding=int(keys.get("trim", 0)))
                y = activate(y, keys)
            elif op == "reflect":
                pad, align = int(keys["pad"]), int(keys.get("align", 1))
                h, w = x[0].shape[2], x[0].shape[3]
                oh = (h + 2 * pad + align - 1) // align * align
                ow = (w + 2 * pad + align - 1) // align * align
                y = x[0].index_select(2, mirror_index(h, pad, oh)).index_select(3, mirror_index(w, pad, ow))
            elif op == "crop":
                if len(x) == 2:
                    f = int(keys.get("factor", 1))
                    left, top = int(keys.get("x", 0)), int(keys.get("y", 0))
                    height, width = x[1].shape[2] * f, x[1].shape[3] * f
                else:
                    left, top = int(keys["left"]), int(keys["top"])
                    height = x[0].shape[2] - top - int(keys["bottom"])
                    width = x[0].shape[3] - left - int(keys["right"])
                y = x[0][:, :, top:top + height, left:left + width]
            elif op == "add":
                coeffs = [float(c) for c in keys["coeffs"].split(",")] if "coeffs" in keys else [1.0] * len(x)
                y = coeffs[0] * x[0]
                for c, v in zip(coeffs[1:], x[1:]):
                    y = y + c * v
            elif op == "gap":
                y = x[0].mean(dim=(2, 3), keepdim=True)
            elif op == "dense":
                y = activate(F.linear(x[0].flatten(1), layer["w"], layer["b"]), keys)[:, :, None, None]
            elif op == "chmul":
                y = x[0] * x[1]
            elif op == "prelu":
                y = F.prelu(x[0], layer["w"])
            elif op == "relu":
                y = F.relu(x[0])
            elif op == "crelu":
                y = torch.cat([F.relu(x[0]), F.relu(-x[0])], 1)
            elif op == "concat":
                y = torch.cat(x, 1)
            elif op == "mul":
                y = x[0] * float(keys["value"])
            elif op == "clamp":
                y = x[0].clamp(float(keys["min"]), float(keys["max"]))
            elif op == "upsample":
                y = F.interpolate(x[0], scale_factor=int(keys["factor"]), mode="nearest")
            elif op == "bilinear2x":
                y = F.interpolate(x[0], scale_factor=2, mode="bilinear", align_corners=False)
            elif op == "d2s":
                s = int(keys["factor"])
                if keys.get("order", "dcr") == "crd":
                    y = F.pixel_shuffle(x[0], s)
                else:
                    n, c, h, w = x[0].shape
                    y = x[0].reshape(n, s, s, c // (s * s), h, w).permute(0, 3, 4, 1, 5, 2)
                    y = y.reshape(n, c // (s * s), h * s, w * s)
            else:
                sys.exit(f"op {op} is not known here")
            t[layer["out"]] = y
        return t[self.output]


def read_rgb(path):
    """The picture's RGB samples as a 1x3xHxW float tensor of 0..255."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True)
    width, height = map(int, size.stdout.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    rgb = np.frombuffer(raw, np.uint8).reshape(height, width, 3)
    return torch.from_numpy(rgb.astype(np.float32)).permute(2, 0, 1)[None].contiguous()


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    models, name, picture, threads = sys.argv[1:5]
    torch.set_num_threads(int(threads))
    net = Network(models, name)
    value_range = float(net.model.get("range", 1))
    x = read_rgb(picture) * (value_range / 255.0)
    net.forward(x)  # warm-up: allocator, kernels chosen
    best = None
    for _ in range(2):
        start = time.perf_counter()
        y = net.forward(x)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    maxdiff = "-"
    if len(sys.argv) == 6:
        ours = torch.round(y.clamp(0, value_range) * (255.0 / value_range))[0]
        theirs = read_rgb(sys.argv[5])[0]
        if ours.shape != theirs.shape:
            sys.exit(f"{name}: PyTorch gives {tuple(ours.shape)}, the engine {tuple(theirs.shape)}")
        # The engine gives each tile context beyond the picture's edge that the bare network does
        # not see: compare inside a margin of the model's halo.
        margin = int(net.model.get("halo", 16)) * int(net.model["scale"])
        inside = (ours - theirs).abs()[:, margin:-margin, margin:-margin]
        maxdiff = str(int(inside.max().item())) if inside.numel() else "-"

    print(f"{name} forward {best:.3f} threads {threads} maxdiff {maxdiff}")


if __name__ == "__main__":
    main()
