"""Reads and writes the compact network as a text-param / binary-weights pair, the form in which
the x4fast weights are published and which tools/modelc converts.

Only this one layout is accepted on reading: a file of another shape is refused with the line
that differs, so that weights never land in the wrong layer.
"""
import struct

import numpy as np
import torch

import atomic_file
from compact_net import CompactNet

MAGIC = "7767517"
TAG_FLOAT32 = 0
TAG_HALF = 0x01306B47


class LayoutError(Exception):
    pass


def _layers(param_path):
    with open(param_path) as f:
        lines = [line.split() for line in f if line.strip()]
    if not lines or lines[0] != [MAGIC]:
        raise LayoutError(f"{param_path}: not a text-param network (the first line must be {MAGIC})")
    layers = []
    for words in lines[2:]:
        nin, nout = int(words[2]), int(words[3])
        keys = dict(w.split("=", 1) for w in words[4 + nin + nout:])
        layers.append((words[0], keys))
    return layers


def read_shape(param_path):
    """The network shape (features, body, scale) the param file describes, checked layer by layer.
    A 1x network has no pixel shuffle and no enlargement: its last convolution adds to the input."""
    layers = _layers(param_path)
    types = [t for t, _ in layers]
    convs = [k for t, k in layers if t == "Convolution"]
    enlarges = types[-3:] == ["PixelShuffle", "Interp", "BinaryOp"]
    if len(convs) < 2 or types[:2] != ["Input", "Split"] or types[-1] != "BinaryOp":
        raise LayoutError(f"{param_path}: not the compact network layout")
    expected = ["Input", "Split"] + ["Convolution", "PReLU"] * (len(convs) - 1) + ["Convolution"]
    expected += ["PixelShuffle", "Interp", "BinaryOp"] if enlarges else ["BinaryOp"]
    if types != expected:
        raise LayoutError(f"{param_path}: layer types {types} are not the compact network's")
    features, scale = int(convs[0]["0"]), int(layers[-3][1]["0"]) if enlarges else 1
    for i, keys in enumerate(convs):
        cout = 3 * scale * scale if i == len(convs) - 1 else features
        if int(keys["0"]) != cout or keys.get("1") != "3" or keys.get("5") != "1":
            raise LayoutError(f"{param_path}: convolution {i} is not 3x3 with bias to {cout} channels")
    return features, len(convs) - 2, scale


class _Reader:
    def __init__(self, data, path):
        self.data, self.path, self.pos = data, path, 0

    def floats(self, count):
        end = self.pos + 4 * count
        if end > len(self.data):
            raise LayoutError(f"{self.path}: truncated")
        values = np.frombuffer(self.data, "<f4", count, self.pos)
        self.pos = end
        return values

    def tagged(self, count):
        (tag,) = struct.unpack_from("<I", self.data, self.pos)
        self.pos += 4
        if tag == TAG_FLOAT32:
            return self.floats(count)
        if tag != TAG_HALF:
            raise LayoutError(f"{self.path}: unsupported weight storage tag {tag:#x}")
        values = np.frombuffer(self.data, "<f2", count, self.pos).astype(np.float32)
        self.pos += (2 * count + 3) // 4 * 4
        return values


def load(base):
    """A CompactNet holding the weights of <base>.param / <base>.bin."""
    features, body, scale = read_shape(base + ".param")
    net = CompactNet(features, body, scale)
    with open(base + ".bin", "rb") as f:
        reader = _Reader(f.read(), base + ".bin")
    with torch.no_grad():
        for module in net.body:
            if isinstance(module, torch.nn.Conv2d):
                w = reader.tagged(module.weight.numel()).reshape(module.weight.shape)
                module.weight.copy_(torch.from_numpy(w.copy()))
                module.bias.copy_(torch.from_numpy(reader.floats(module.bias.numel()).copy()))
            else:
                module.weight.copy_(torch.from_numpy(reader.floats(module.weight.numel()).copy()))
    if reader.pos != len(reader.data):
        raise LayoutError(f"{base}.bin: {len(reader.data) - reader.pos} bytes left after the last layer")
    return net


def _param_text(net):
    f, scale = net.features, net.scale
    lines = []
    lines.append(f"{'Input':<16} {'input':<24} 0 1 data")
    lines.append(f"{'Split':<16} {'splitncnn_input0':<24} 1 2 data input_near input_body")
    blob = "input_body"
    convs = [m for m in net.body if isinstance(m, torch.nn.Conv2d)]
    for i, conv in enumerate(convs):
        cin, cout = conv.in_channels, conv.out_channels
        out = f"conv{i}"
        lines.append(f"{'Convolution':<16} {'Conv_' + str(i):<24} 1 1 {blob} {out} 0={cout} 1=3 4=1 5=1 "
                     f"6={cout * cin * 9}")
        blob = out
        if i < len(convs) - 1:
            lines.append(f"{'PReLU':<16} {'PRelu_' + str(i):<24} 1 1 {blob} act{i} 0={f}")
            blob = f"act{i}"
    if scale == 1:
        # Nothing to enlarge: the network's output is a correction added to its input.
        lines.append(f"{'BinaryOp':<16} {'Add':<24} 2 1 {blob} input_near output")
    else:
        lines.append(f"{'PixelShuffle':<16} {'DepthToSpace':<24} 1 1 {blob} shuffled 0={scale}")
        lines.append(f"{'Interp':<16} {'Resize':<24} 1 1 input_near near 0=1 1={scale:.6e} 2={scale:.6e}")
        lines.append(f"{'BinaryOp':<16} {'Add':<24} 2 1 shuffled near output")
    blobs = 1 + 2 + len(convs) + (len(convs) - 1) + (1 if scale == 1 else 3)
    return f"{MAGIC}\n{len(lines)} {blobs}\n" + "\n".join(lines) + "\n"


def save(net, base):
    """Writes <base>.param and <base>.bin (float32 weights), each through a temporary file."""
    chunks = []
    for module in net.body:
        if isinstance(module, torch.nn.Conv2d):
            chunks.append(struct.pack("<I", TAG_FLOAT32))
            chunks.append(module.weight.detach().cpu().numpy().astype("<f4").tobytes())
            chunks.append(module.bias.detach().cpu().numpy().astype("<f4").tobytes())
        else:
            chunks.append(module.weight.detach().cpu().numpy().astype("<f4").tobytes())
    atomic_file.write_bytes(base + ".param", _param_text(net).encode())
    atomic_file.write_bytes(base + ".bin", b"".join(chunks))
