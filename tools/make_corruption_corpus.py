#!/usr/bin/env python3
"""Writes a corpus of damaged RAW files made from the real samples, the same bytes on every run.

    tools/make_corruption_corpus.py SAMPLES_FOLDER [MORE_SAMPLES_FOLDER...] OUTPUT_FOLDER

The folders are read in the order given (for example the real samples, then the DNG storage
variants of `make_test_dng --variants`). For every sample: truncations at ten points, bit flips
(few, many, in the header), zeroed blocks (in the header and in the data), and for TIFF-based files
(DNG, NEF, KDC) changed IFD entries of the largest image: compression, width, height, bits per
sample, samples per pixel, strip offsets and strip byte counts, and where the image has them tile
size, tile offsets and byte counts, predictor and sample format; IFD0's compression; and hostile
previews, an embedded image whose width
and height claim 20,000 and 60,000 pixels a side (the decoder must refuse them before it
allocates). Each file keeps its sample's extension so the
converter accepts it; its name says what was done. MANIFEST.tsv in the output folder lists every
file with its source, what was changed and its SHA-256.

Only the Python standard library is used; the random choices come from a fixed seed.
"""

import hashlib
import os
import random
import struct
import sys

SEED = 20261212
TRUNCATE_AT = (0.005, 0.02, 0.05, 0.10, 0.25, 0.40, 0.50, 0.65, 0.80, 0.95)
HEADER_BYTES = 64 * 1024
BLOCK = 4096

# TIFF tags whose values are changed, and the values tried.
COMPRESSION, WIDTH, HEIGHT, BITS, SAMPLES = 259, 256, 257, 258, 277
STRIP_OFFSETS, STRIP_COUNTS, SUB_IFDS, EXIF_IFD = 273, 279, 330, 34665
TILE_WIDTH, TILE_LENGTH, TILE_OFFSETS, TILE_COUNTS = 322, 323, 324, 325
PREDICTOR, SAMPLE_FORMAT = 317, 339
# Tags the lens lookup reads (lens correction): focal length, f-number, lens model, camera model.
FOCAL_LENGTH, F_NUMBER, LENS_MODEL, MODEL = 0x920A, 0x829D, 0xA434, 0x0110
TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}


class Tiff:
    """The IFD entries of a TIFF-based file, enough to find and overwrite single values."""

    def __init__(self, data):
        self.data = data
        self.order = {b"II": "<", b"MM": ">"}.get(bytes(data[:2]))
        self.ifds = []  # [{tag: (type, count, value_offset)}], IFD0 first
        if self.order is None or len(data) < 8 or self.unpack("H", 2) != 42:
            self.order = None
            return
        seen = set()
        pending = [self.unpack("I", 4)]
        while pending and len(self.ifds) < 32:
            offset = pending.pop(0)
            if offset in seen or offset == 0 or offset + 2 > len(data):
                continue
            seen.add(offset)
            ifd = self.read_ifd(offset)
            if ifd is None:
                continue
            self.ifds.append(ifd)
            for tag in (SUB_IFDS, EXIF_IFD):
                if tag in ifd:
                    pending.extend(self.values(ifd[tag]))
            after = offset + 2 + 12 * self.unpack("H", offset)
            if after + 4 <= len(data):
                pending.append(self.unpack("I", after))

    def unpack(self, fmt, offset):
        return struct.unpack_from(self.order + fmt, self.data, offset)[0]

    def read_ifd(self, offset):
        count = self.unpack("H", offset)
        if count == 0 or count > 1000 or offset + 2 + 12 * count > len(self.data):
            return None
        ifd = {}
        for i in range(count):
            at = offset + 2 + 12 * i
            tag, kind, n = struct.unpack_from(self.order + "HHI", self.data, at)
            size = TYPE_SIZES.get(kind, 1) * n
            value_at = at + 8 if size <= 4 else self.unpack("I", at + 8)
            ifd[tag] = (kind, n, value_at)
        return ifd

    def values(self, entry):
        kind, n, at = entry
        fmt = {3: "H", 4: "I", 13: "I"}.get(kind)
        if fmt is None:
            return []
        size = struct.calcsize(fmt)
        return [self.unpack(fmt, at + size * i) for i in range(min(n, 64)) if at + size * (i + 1) <= len(self.data)]

    def largest_image(self):
        """The IFD with the most pixels (the raw data of a DNG or NEF), else IFD0."""
        best, best_pixels = self.ifds[0], -1
        for ifd in self.ifds:
            if WIDTH in ifd and HEIGHT in ifd:
                w, h = self.values(ifd[WIDTH])[:1], self.values(ifd[HEIGHT])[:1]
                if w and h and w[0] * h[0] > best_pixels:
                    best, best_pixels = ifd, w[0] * h[0]
        return best

    def with_value(self, entry, value):
        """A copy of the file with the first value of `entry` set to `value` (all values for offsets)."""
        kind, n, at = entry
        fmt = {1: "B", 3: "H", 4: "I", 13: "I"}.get(kind)
        out = bytearray(self.data)
        if fmt is None:
            return None
        size = struct.calcsize(fmt)
        limit = (1 << (8 * size)) - 1
        for i in range(max(1, min(n, 1 if kind == 1 else 4096))):
            if at + size * (i + 1) > len(out):
                break
            struct.pack_into(self.order + fmt, out, at + size * i, min(value, limit))
        return bytes(out)


def header_changes(data):
    """(name, bytes) for the changed IFD entries of a TIFF-based file; none for other files."""
    tiff = Tiff(data)
    if tiff.order is None or not tiff.ifds:
        return []
    huge = len(data) * 4 + 0x10000000
    # (tag, value) changed in the largest image's IFD; IFD0's compression is set to 0 as well (the
    # one-byte change that once ended a whole batch in the decoder).
    edits = [
        (COMPRESSION, 0),
        (COMPRESSION, 65535),
        (WIDTH, 65535),
        (HEIGHT, 0),
        (BITS, 64),
        (SAMPLES, 0),
        (STRIP_OFFSETS, huge),
        (STRIP_COUNTS, huge),
        # Tiled, deflated and floating-point data (absent from the other files, so skipped there).
        (TILE_WIDTH, 0),
        (TILE_WIDTH, 65535),
        (TILE_LENGTH, 1),
        (TILE_OFFSETS, huge),
        (TILE_COUNTS, huge),
        (TILE_COUNTS, 1),
        (PREDICTOR, 34895),
        (PREDICTOR, 65535),
        (SAMPLE_FORMAT, 1),
        (SAMPLE_FORMAT, 65535),
    ]
    out = []
    largest = tiff.largest_image()
    changes = [("main", largest, tag, value) for tag, value in edits]
    if largest is not tiff.ifds[0]:
        changes.insert(0, ("ifd0", tiff.ifds[0], COMPRESSION, 0))
    for where, ifd, tag, value in changes:
        if tag not in ifd:
            continue
        changed = tiff.with_value(ifd[tag], value)
        if changed is not None and changed != data:
            out.append((f"{where}-tag{tag}-{value:x}", changed))
    # The first embedded image besides the largest (a preview) claims a huge size.
    previews = [ifd for ifd in tiff.ifds if ifd is not largest and WIDTH in ifd and HEIGHT in ifd]
    for side in (20000, 60000):
        if not previews:
            break
        wide = Tiff(tiff.with_value(previews[0][WIDTH], side))
        changed = wide.with_value(previews[0][HEIGHT], side) if wide.order else None
        if changed is not None and changed != data:
            out.append((f"preview-{side}", changed))
    return out


def lens_changes(data):
    """(name, bytes) with the lens metadata of a TIFF-based file changed; none for other files."""
    tiff = Tiff(data)
    if tiff.order is None or not tiff.ifds:
        return []

    def rational(entry, num, den):
        kind, n, at = entry
        if kind not in (5, 10) or at + 8 > len(data):
            return None
        out = bytearray(data)
        struct.pack_into(tiff.order + "II", out, at, num, den)
        return bytes(out)

    def text(entry, value):
        kind, n, at = entry
        if kind != 2 or n < 2 or at + n > len(data):
            return None
        out = bytearray(data)
        v = value.encode()[: n - 1]
        out[at : at + n] = v + bytes(n - len(v))
        return bytes(out)

    out = []
    for ifd in tiff.ifds:
        if FOCAL_LENGTH in ifd:
            out.append(("lens-focal-nan", rational(ifd[FOCAL_LENGTH], 0, 0)))
            out.append(("lens-focal-huge", rational(ifd[FOCAL_LENGTH], 0xFFFFFFFF, 1)))
        if F_NUMBER in ifd:
            out.append(("lens-fnumber-nan", rational(ifd[F_NUMBER], 0, 0)))
            out.append(("lens-fnumber-huge", rational(ifd[F_NUMBER], 0xFFFFFFFF, 1)))
        if LENS_MODEL in ifd:
            out.append(("lens-unknown-mount", text(ifd[LENS_MODEL], "Zorki X-mount 13-900mm f/0.1")))
    if MODEL in tiff.ifds[0]:
        out.append(("lens-unknown-camera", text(tiff.ifds[0][MODEL], "Zorki 4K")))
    return [(name, changed) for name, changed in out if changed is not None and changed != data]


def flip_bits(data, rng, count, limit):
    out = bytearray(data)
    for _ in range(count):
        at = rng.randrange(min(limit, len(out)))
        out[at] ^= 1 << rng.randrange(8)
    return bytes(out)


def zero_block(data, rng, start, end):
    out = bytearray(data)
    at = rng.randrange(start, max(start + 1, end - BLOCK))
    out[at : at + BLOCK] = bytes(len(out[at : at + BLOCK]))
    return bytes(out)


def variants(data, rng):
    for fraction in TRUNCATE_AT:
        yield f"cut{int(fraction * 1000):03d}", data[: int(len(data) * fraction)]
    yield "flip1", flip_bits(data, rng, 1, len(data))
    yield "flip64", flip_bits(data, rng, 64, len(data))
    yield "flip8head", flip_bits(data, rng, 8, HEADER_BYTES)
    yield "zerohead", zero_block(data, rng, 0, min(HEADER_BYTES, len(data)))
    yield "zerodata", zero_block(data, rng, min(HEADER_BYTES, len(data) // 2), len(data))
    yield from header_changes(data)
    yield from lens_changes(data)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    folders, target = argv[1:-1], argv[-1]
    # Each folder's files in name order, the folders in the order given: the files of the first
    # folder are damaged the same way whatever folders follow.
    sources = []
    for folder in folders:
        found = sorted(n for n in os.listdir(folder) if n != "MANIFEST.tsv" and not n.startswith("."))
        if not found:
            print(f"no samples in {folder}", file=sys.stderr)
            return 1
        sources.extend((folder, n) for n in found)
    names = [name for _, name in sources]
    if len(set(names)) != len(names):
        print("two samples of one name", file=sys.stderr)
        return 1
    os.makedirs(target, exist_ok=True)
    rng = random.Random(SEED)
    rows = []
    for folder, name in sources:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        stem, ext = os.path.splitext(name)
        for change, damaged in variants(data, rng):
            out_name = f"{stem}__{change}{ext}"
            with open(os.path.join(target, out_name), "wb") as f:
                f.write(damaged)
            rows.append((out_name, name, change, len(damaged), hashlib.sha256(damaged).hexdigest()))
    with open(os.path.join(target, "MANIFEST.tsv"), "w") as f:
        f.write("file\tsource\tchange\tbytes\tsha256\n")
        for row in rows:
            f.write("\t".join(str(v) for v in row) + "\n")
    print(f"{len(rows)} files from {len(sources)} samples in {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
