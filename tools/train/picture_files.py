"""Pictures as arrays: H x W x 3 uint8 RGB on disk and in the data pipeline, N x 3 x H x W floats
in 0..1 for the network."""
import io

import numpy as np
import torch
from PIL import Image

import atomic_file


def read_rgb(path):
    with Image.open(path) as im:
        return np.asarray(im.convert("RGB"), dtype=np.uint8).copy()


def write_png(path, rgb):
    buf = io.BytesIO()
    Image.fromarray(rgb).save(buf, format="PNG")
    atomic_file.write_bytes(path, buf.getvalue())


def to_tensor(rgb_batch):
    """A list of H x W x 3 uint8 arrays of one size -> N x 3 x H x W floats in 0..1."""
    stacked = np.stack(rgb_batch).astype(np.float32) / 255.0
    return torch.from_numpy(stacked).permute(0, 3, 1, 2).contiguous()


def to_rgb(tensor):
    """1 x 3 x H x W floats -> H x W x 3 uint8, rounded half to even as the engine does."""
    grey = torch.round(tensor[0].clamp(0, 1) * 255.0)
    return grey.permute(1, 2, 0).to(torch.uint8).numpy()
