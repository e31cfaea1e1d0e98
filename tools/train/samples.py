"""The stream of training pairs. Sample number i is made from a generator seeded with (seed, i)
alone, so the stream can be taken up again at any position without replaying it: the data position
of a run is just the number of samples it has used."""
import numpy as np

import crops
import degrade


class SampleStream:
    def __init__(self, pictures, crop, scale, kind, seed):
        if crop % scale:
            raise ValueError(f"the crop side {crop} does not divide by the scale {scale}")
        self.pictures, self.crop, self.scale, self.seed = pictures, crop, scale, seed
        self.degrade = degrade.KINDS[kind]

    def sample(self, index):
        """(input, target): crop / scale and crop pixels square, uint8 RGB."""
        rng = np.random.default_rng([self.seed, index])
        picture = self.pictures[int(rng.integers(0, len(self.pictures)))]
        target = crops.dihedral(crops.random_crop(picture, self.crop, rng), int(rng.integers(0, 8)))
        return self.degrade(target, self.scale, rng), target

    def batch(self, start, size):
        pairs = [self.sample(start + i) for i in range(size)]
        return [p[0] for p in pairs], [p[1] for p in pairs]
