"""The degradations that make a network's input from a clean picture. Each takes its randomness
from the generator it is given, so a sample is the same whenever it is made again from its seed.

The shrink is bicubic with a = -0.5 widened by the factor (PIL's BICUBIC), the filter of the
quality table's clean protocol (ImageMagick's Catrom); JPEG is PIL's encoder with 4:2:0 chroma.
"""
import io

import numpy as np
from PIL import Image, ImageFilter


def bicubic_shrink(rgb, factor):
    height, width = rgb.shape[:2]
    if height % factor or width % factor:
        raise ValueError(f"{width}x{height} does not divide by {factor}")
    small = Image.fromarray(rgb).resize((width // factor, height // factor), Image.BICUBIC)
    return np.asarray(small)


def jpeg(rgb, rng, quality_range=(30, 95)):
    quality = int(rng.integers(quality_range[0], quality_range[1] + 1))
    buf = io.BytesIO()
    Image.fromarray(rgb).save(buf, format="JPEG", quality=quality, subsampling=2)
    buf.seek(0)
    with Image.open(buf) as im:
        return np.asarray(im.convert("RGB")).copy()


def gaussian_noise(rgb, rng, sigma_range=(0.0, 3.0)):
    """Noise of a random strength up to a few grey levels, as a sensor leaves in a small picture."""
    sigma = float(rng.uniform(*sigma_range))
    noisy = rgb.astype(np.float32) + rng.normal(0.0, sigma, rgb.shape).astype(np.float32)
    return np.clip(np.rint(noisy), 0, 255).astype(np.uint8)


def gaussian_blur(rgb, rng, radius_range=(0.0, 1.0)):
    """A slightly soft lens or a camera's own smoothing, before the shrink."""
    radius = float(rng.uniform(*radius_range))
    if radius < 0.05:
        return rgb
    return np.asarray(Image.fromarray(rgb).filter(ImageFilter.GaussianBlur(radius)))


def clean(rgb, factor, rng):
    """The clean protocol: the bicubic shrink alone."""
    del rng
    return bicubic_shrink(rgb, factor)


def real_world(rgb, factor, rng):
    """A softened, shrunk, noisy picture saved as JPEG, in the order a camera and a website do it."""
    small = bicubic_shrink(gaussian_blur(rgb, rng), factor)
    return jpeg(gaussian_noise(small, rng), rng)


def photo(rgb, factor, rng):
    """Camera and phone pictures as most are kept: half of them saved as JPEG at a good quality,
    the light compression the Photograph method is expected to take in its stride."""
    small = bicubic_shrink(rgb, factor)
    if rng.random() < 0.5:
        return jpeg(small, rng, quality_range=(60, 95))
    return small


def jpeg_artefacts(rgb, factor, rng):
    """For the 1x JPEG network: the picture (shrunk when factor > 1) saved as JPEG at a low to middle
    quality, the range the JPEG Artifacts method is for."""
    small = bicubic_shrink(rgb, factor) if factor > 1 else rgb
    return jpeg(small, rng, quality_range=(10, 70))


KINDS = {"clean": clean, "photo": photo, "real-world": real_world, "jpeg": jpeg_artefacts}
