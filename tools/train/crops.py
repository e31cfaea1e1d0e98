"""Random crops of a picture, each turned by one of the 8 flips and rotations of the square."""
import numpy as np


def random_crop(rgb, size, rng):
    height, width = rgb.shape[:2]
    if height < size or width < size:
        raise ValueError(f"a {width}x{height} picture is smaller than a {size}-pixel crop")
    top = int(rng.integers(0, height - size + 1))
    left = int(rng.integers(0, width - size + 1))
    return rgb[top:top + size, left:left + size]


def dihedral(rgb, which):
    """which in 0..7: a rotation by which % 4 quarter turns, mirrored when which >= 4."""
    turned = np.rot90(rgb, which % 4)
    return np.ascontiguousarray(turned[:, ::-1] if which >= 4 else turned)
