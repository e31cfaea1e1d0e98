"""The compact super-resolution network (64 channels, 3x3 convolutions with PReLU, a pixel shuffle)
whose result is added to the nearest-neighbour enlargement of its input.

The layout is the one of the published x4fast weights: a first convolution 3 -> F, `body`
convolutions F -> F, each of those followed by a PReLU, and a last convolution F -> 3 * scale^2.
"""
import torch.nn.functional as F
from torch import nn


class CompactNet(nn.Module):
    def __init__(self, features=64, body=32, scale=4):
        super().__init__()
        self.features, self.body_count, self.scale = features, body, scale
        layers = [nn.Conv2d(3, features, 3, 1, 1), nn.PReLU(features)]
        for _ in range(body):
            layers += [nn.Conv2d(features, features, 3, 1, 1), nn.PReLU(features)]
        layers.append(nn.Conv2d(features, 3 * scale * scale, 3, 1, 1))
        self.body = nn.Sequential(*layers)

    def forward(self, x):
        """x: N x 3 x H x W in 0..1; the result is N x 3 x sH x sW, not clamped."""
        out = F.pixel_shuffle(self.body(x), self.scale)
        return out + F.interpolate(x, scale_factor=self.scale, mode="nearest")

    def shape(self):
        return {"features": self.features, "body": self.body_count, "scale": self.scale}
