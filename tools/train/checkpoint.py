"""A training run's state in one file, RUN/checkpoint.pt: model, optimiser, schedule, random
generators and the data position. The file is replaced in one rename, so a run cut off while
saving leaves the previous checkpoint whole."""
import io
import os

import torch

import atomic_file

NAME = "checkpoint.pt"


def save(run_dir, state):
    buf = io.BytesIO()
    torch.save(state, buf)
    atomic_file.write_bytes(os.path.join(run_dir, NAME), buf.getvalue())


def load(run_dir):
    path = os.path.join(run_dir, NAME)
    if not os.path.exists(path):
        return None
    return torch.load(path, map_location="cpu")
