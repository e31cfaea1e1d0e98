"""The CSV logs of a run: RUN/losses.csv (one row per step) and RUN/validation.csv (one row per
checkpoint). Rows past the checkpoint a run is taken up from were made by the part that was cut
off; they are dropped, and the steps made again."""
import csv
import os

import atomic_file


class CsvLog:
    def __init__(self, path, header):
        self.path, self.header = path, header

    def keep_until(self, step):
        """Drops the rows past `step`; returns the step of the last row kept (None for none)."""
        rows = []
        if os.path.exists(self.path):
            with open(self.path, newline="") as f:
                rows = [r for r in csv.reader(f)][1:]
        kept = [r for r in rows if int(r[0]) <= step]
        text = ",".join(self.header) + "\n" + "".join(",".join(r) + "\n" for r in kept)
        atomic_file.write_bytes(self.path, text.encode())
        return int(kept[-1][0]) if kept else None

    def append(self, row):
        with open(self.path, "a") as f:
            f.write(",".join(str(v) for v in row) + "\n")
