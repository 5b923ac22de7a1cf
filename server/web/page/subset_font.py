#!/usr/bin/env python3
"""Cuts the Japanese face out of a Noto Sans CJK collection, keeps the
characters that the given text files hold (plus ASCII, kana and the
full-width forms) and writes it as WOFF2.

Usage: subset_font.py COLLECTION.ttc OUTPUT.woff2 FILE...
"""

import sys

from fontTools import subset
from fontTools.ttLib import TTCollection


def japanese_face(collection):
    for font in collection.fonts:
        names = {record.toUnicode() for record in font["name"].names if record.nameID == 1}
        if any(name.startswith("Noto Sans CJK JP") for name in names):
            return font
    sys.exit("no Noto Sans CJK JP face in the collection")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    source, output, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    characters = set(chr(c) for c in range(0x20, 0x7F))
    characters |= set(chr(c) for c in range(0x3000, 0x3100))  # punctuation, kana
    characters |= set(chr(c) for c in range(0xFF01, 0xFF5F))  # full-width forms
    for name in files:
        with open(name, encoding="utf-8") as f:
            characters |= {c for c in f.read() if ord(c) >= 0x20}
    font = japanese_face(TTCollection(source))
    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="".join(sorted(characters)))
    subsetter.subset(font)
    font.flavor = "woff2"
    font.save(output)


if __name__ == "__main__":
    main()
