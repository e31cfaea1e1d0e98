"""Licence and attribution of a file of a Debian package, read from the package's machine-readable
copyright file (/usr/share/doc/<package>/copyright).

A "Files:" pattern names a path in the upstream source, which need not be where the package
installs it (16.04/x.jpg is installed as usr/share/backgrounds/x.jpg), so a pattern matches
when it matches the same number of trailing path parts, or when it names the file itself. As the
format says, the last stanza that matches wins.
"""
import fnmatch


def _stanzas(text):
    stanzas, current, key = [], {}, None
    for line in text.splitlines():
        if not line.strip():
            if current:
                stanzas.append(current)
            current, key = {}, None
        elif line[0] in " \t":
            if key:
                current[key] += "\n" + line.strip()
        else:
            key, _, value = line.partition(":")
            current[key] = value.strip()
    if current:
        stanzas.append(current)
    return stanzas


def _trailing_match(pattern, path):
    depth = len(pattern.split("/"))
    return fnmatch.fnmatchcase("/".join(path.split("/")[-depth:]), pattern)


def _name_match(pattern, path):
    # Only a pattern that names one file is taken by its name alone: "debian/*" would take them all.
    name = pattern.split("/")[-1]
    return not any(c in name for c in "*?[") and name == path.split("/")[-1]


def licence_of(copyright_text, path):
    """(licence, attribution) for `path`, or None when no stanza names it."""
    found = None
    for stanza in _stanzas(copyright_text):
        patterns = stanza.get("Files", "").split()
        if any(_trailing_match(p, path) or _name_match(p, path) for p in patterns):
            holders = [h.strip() for h in stanza.get("Copyright", "").splitlines() if h.strip()]
            found = (stanza.get("License", "").splitlines()[0].strip(), "; ".join(holders))
    return found
