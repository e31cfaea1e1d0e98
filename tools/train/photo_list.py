"""The checked-in list of the training pictures (tools/train/photos.tsv): one row per picture file
of the source packages, with its hash, its use (train, val, rejected), licence and attribution."""
import os
from dataclasses import dataclass

LIST_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "photos.tsv")
USES = ("train", "val", "rejected")


@dataclass
class Photo:
    package: str  # Debian package name
    version: str
    path: str  # path inside the package
    sha256: str
    use: str
    licence: str
    attribution: str
    what: str

    @property
    def stem(self):
        return os.path.splitext(os.path.basename(self.path))[0]


def read(path=LIST_PATH):
    photos = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 7 or "=" not in fields[0] or fields[3] not in USES:
                raise ValueError(f"{path}:{number}: expected package=version, path, sha256, use, licence, "
                                 f"attribution, description separated by tabs")
            package, version = fields[0].split("=", 1)
            photos.append(Photo(package, version, *fields[1:]))
    stems = [p.stem for p in photos if p.use != "rejected"]
    if len(stems) != len(set(stems)):
        raise ValueError(f"{path}: two used pictures share a name")
    return photos


def packages(photos):
    """The distinct package=version pairs, in list order."""
    seen = {}
    for p in photos:
        seen.setdefault(p.package, p.version)
    return list(seen.items())
