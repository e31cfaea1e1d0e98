#!/usr/bin/python3
"""The parts of the training tools that need no network run: the copyright-file reader, the photo
list, crops, degradations, the sample stream and the text-param files of the compact network.

Usage: train_parts_test.py REPO
"""
import os
import re
import sys
import tempfile
import unittest

import numpy as np

REPO = sys.argv.pop(1)
sys.path.insert(0, os.path.join(REPO, "tools/train"))
import crops  # noqa: E402
import debian_copyright  # noqa: E402
import degrade  # noqa: E402
import photo_list  # noqa: E402
from samples import SampleStream  # noqa: E402

COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: *
Copyright: 2020, Someone Upstream
License: GPL-2+

Files: 16.04/bridge_by_A.jpg
Copyright: A, 2018
License: CC-BY-4.0

Files: nature/*.jpg
Copyright: 2008, B
           2009, C
License: GPL-2+

Files: nature/Special.jpg
Copyright: D
License: CC0-1.0

Files: debian/*
Copyright: 2014, Packager
License: Expat
"""


def picture(height, width, seed=0):
    return np.random.default_rng(seed).integers(0, 256, (height, width, 3), dtype=np.uint8)


class CopyrightFile(unittest.TestCase):
    def test_licence_and_attribution_by_path(self):
        cases = [
            # installed elsewhere than upstream keeps it: matched by the file's own name
            ("usr/share/backgrounds/bridge_by_A.jpg", ("CC-BY-4.0", "A, 2018")),
            # holders on continuation lines are joined
            ("usr/share/backgrounds/mate/nature/Leaf.jpg", ("GPL-2+", "2008, B; 2009, C")),
            # the last matching stanza wins over an earlier wildcard
            ("usr/share/backgrounds/mate/nature/Special.jpg", ("CC0-1.0", "D")),
            # "debian/*" does not take every file by its name part
            ("usr/share/backgrounds/other.png", ("GPL-2+", "2020, Someone Upstream")),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(debian_copyright.licence_of(COPYRIGHT, path), expected)

    def test_a_file_no_stanza_names(self):
        text = "Files: nature/*.jpg\nCopyright: B\nLicense: GPL-2+\n"
        self.assertIsNone(debian_copyright.licence_of(text, "usr/share/backgrounds/abstract/x.png"))


class PhotoList(unittest.TestCase):
    def setUp(self):
        self.photos = photo_list.read()

    def test_only_the_three_packages(self):
        self.assertEqual({p.package for p in self.photos},
                         {"lomiri-wallpapers-16.04", "lomiri-wallpapers-20.04", "mate-backgrounds"})

    def test_every_used_picture_has_licence_attribution_and_hash(self):
        used = [p for p in self.photos if p.use != "rejected"]
        self.assertTrue(any(p.use == "train" for p in used) and any(p.use == "val" for p in used))
        for p in used:
            with self.subTest(path=p.path):
                self.assertTrue(p.licence and p.attribution and p.what)
                self.assertRegex(p.sha256, r"^[0-9a-f]{64}$")

    def test_no_package_of_the_quality_pictures(self):
        # The quality table's held-out pictures must never be trained on: none of its packages here.
        with open(os.path.join(REPO, "tests/models/quality_pictures.sh")) as f:
            quality = set(re.search(r"for p in ([^;]+); do", f.read()).group(1).split())
        self.assertTrue(quality)
        self.assertFalse(quality & {p.package for p in self.photos})

    def test_the_shipped_licence_notes_credit_every_picture_trained_on(self):
        with open(os.path.join(REPO, "guide/model-licences.txt"), encoding="utf-8") as f:
            notes = f.read()
        for p in self.photos:
            if p.use == "rejected":
                continue
            with self.subTest(path=p.path):
                self.assertIn(f"{os.path.basename(p.path)} ({p.package}): {p.licence}, {p.attribution}", notes)

    def test_a_malformed_row_is_refused_with_its_line(self):
        with tempfile.NamedTemporaryFile("w", suffix=".tsv") as f:
            f.write("# comment\nmate-backgrounds=1\tpath\tabc\tmaybe\tGPL\tX\tthing\n")
            f.flush()
            with self.assertRaisesRegex(ValueError, ":2:"):
                photo_list.read(f.name)


class CropsAndDegradations(unittest.TestCase):
    def test_the_eight_turns_are_distinct(self):
        rgb = picture(4, 4)
        turned = {crops.dihedral(rgb, k).tobytes() for k in range(8)}
        self.assertEqual(len(turned), 8)

    def test_a_crop_larger_than_the_picture_is_refused(self):
        with self.assertRaises(ValueError):
            crops.random_crop(picture(20, 40), 32, np.random.default_rng(0))

    def test_degradations_by_seed(self):
        rgb = picture(64, 48, seed=3)
        for kind, factor in (("clean", 4), ("clean", 2), ("photo", 4), ("real-world", 4), ("real-world", 2),
                             ("jpeg", 1)):
            with self.subTest(kind=kind, factor=factor):
                a = degrade.KINDS[kind](rgb, factor, np.random.default_rng(7))
                b = degrade.KINDS[kind](rgb, factor, np.random.default_rng(7))
                self.assertEqual((a.shape, a.dtype), ((64 // factor, 48 // factor, 3), np.uint8))
                self.assertTrue(np.array_equal(a, b), "the same seed gives the same input")
        worlds = {degrade.real_world(rgb, 4, np.random.default_rng(s)).tobytes() for s in range(4)}
        self.assertEqual(len(worlds), 4, "other seeds give other real-world inputs")

    def test_the_photo_kind_compresses_about_half_of_its_inputs(self):
        rgb = picture(64, 64, seed=4)
        shrunk = degrade.bicubic_shrink(rgb, 4)
        compressed = sum(not np.array_equal(degrade.photo(rgb, 4, np.random.default_rng(s)), shrunk)
                         for s in range(200))
        self.assertTrue(70 <= compressed <= 130, compressed)

    def test_the_shrink_keeps_a_flat_picture_flat(self):
        flat = np.full((32, 32, 3), 137, np.uint8)
        self.assertTrue((degrade.bicubic_shrink(flat, 4) == 137).all())

    def test_a_shrink_that_does_not_divide_is_refused(self):
        with self.assertRaises(ValueError):
            degrade.bicubic_shrink(picture(30, 32), 4)

    def test_each_random_degradation_moves_the_picture(self):
        rgb = picture(32, 32, seed=5)
        rng = np.random.default_rng
        self.assertFalse(np.array_equal(degrade.jpeg(rgb, rng(1)), rgb))
        self.assertFalse(np.array_equal(degrade.gaussian_noise(rgb, rng(1), (2.0, 3.0)), rgb))
        self.assertFalse(np.array_equal(degrade.gaussian_blur(rgb, rng(1), (0.5, 1.0)), rgb))
        self.assertTrue(np.array_equal(degrade.gaussian_noise(rgb, rng(1), (0.0, 0.0)), rgb))


class Samples(unittest.TestCase):
    def test_a_sample_depends_on_its_number_alone(self):
        stream = SampleStream([picture(64, 80, 1), picture(72, 64, 2)], 32, 4, "clean", seed=9)
        small, target = stream.batch(5, 3)
        for i in range(3):
            again_small, again_target = stream.sample(5 + i)
            self.assertTrue(np.array_equal(small[i], again_small) and np.array_equal(target[i], again_target))
        self.assertEqual(small[0].shape, (8, 8, 3))
        self.assertFalse(np.array_equal(stream.sample(0)[1], stream.sample(1)[1]))

    def test_a_crop_that_does_not_divide_by_the_scale_is_refused(self):
        with self.assertRaises(ValueError):
            SampleStream([picture(64, 64)], 30, 4, "clean", seed=1)


class TextParamFiles(unittest.TestCase):
    def test_save_and_load_round_trip(self):
        import torch

        import ncnn_files
        from compact_net import CompactNet

        torch.manual_seed(0)
        with tempfile.TemporaryDirectory() as tmp:
            # The 1x layout has no pixel shuffle: its last convolution adds to the input.
            for scale in (1, 2):
                with self.subTest(scale=scale):
                    net = CompactNet(features=8, body=2, scale=scale)
                    base = os.path.join(tmp, f"small{scale}")
                    ncnn_files.save(net, base)
                    self.assertEqual(ncnn_files.read_shape(base + ".param"), (8, 2, scale))
                    back = ncnn_files.load(base)
                    for key, value in net.state_dict().items():
                        self.assertTrue(torch.equal(value, back.state_dict()[key]), key)
                    x = torch.rand(1, 3, 5, 6)
                    self.assertEqual(back(x).shape, (1, 3, 5 * scale, 6 * scale))
                    self.assertTrue(torch.equal(net(x), back(x)))
            base = os.path.join(tmp, "small2")

            with open(base + ".bin", "ab") as f:
                f.write(b"\0\0\0\0")
            with self.assertRaisesRegex(ncnn_files.LayoutError, "bytes left"):
                ncnn_files.load(base)

            lines = open(base + ".param").read().splitlines()
            with open(base + ".param", "w") as f:
                f.write("\n".join(line for line in lines if not line.startswith("PReLU")) + "\n")
            with self.assertRaisesRegex(ncnn_files.LayoutError, "not the compact network"):
                ncnn_files.read_shape(base + ".param")


if __name__ == "__main__":
    unittest.main(verbosity=1)
