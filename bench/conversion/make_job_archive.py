"""Writes a job archive the size of a real print job, for the conversion
benchmark: a pcbj.info describing 5,000 layers and one raster image per
layer, half of them stored and half deflated.

Usage: make_job_archive.py ARCHIVE

Run in a process of its own, so that building the archive leaves no trace in
the measured process's memory high-water mark.
"""
import json
import random
import sys
import zipfile

LAYERS = 5000
IMAGE_WIDTH = 160
IMAGE_HEIGHT = 128  # 20 KiB of 8-bit grey per layer
# A fixed moment, so that two builds give the same archive byte for byte.
TIMESTAMP = (2024, 3, 14, 9, 26, 53)


def layer(index):
    return {
        "Index": index,
        "LayerStartPosZInUM": 50.0 * index + 12.75,
        "ThicknessInUM": 50,
        "ExposureTimeInS": 12.75 if index < 8 else 2.5,
        "LightIntensity": 0.3,
        "LiftHeightInMM": 6.0,
        "LiftSpeedInMMPerMin": 65.25,
        "ImageFile": image_name(index),
    }


def image_name(index):
    return f"images/layer{index:05d}.raw"


# The reader takes the description as a table indexed by its top-level names;
# a plain value first is what a real job has (and what the reader needs).
def description():
    return {
        "Version": "3.2.1",
        "Name": "bench-job",
        "Recipe": {
            "Resin": "Standard Grey",
            "BottomLayers": 8,
            "BottomExposureTimeInS": 12.75,
            "NormalExposureTimeInS": 2.5,
            "Wavelengths": [385, 405],
        },
        "Machine": {"Model": "PX-1", "ResolutionX": IMAGE_WIDTH, "ResolutionY": IMAGE_HEIGHT,
                    "PixelSizeInUM": 47.25},
        "Layers": [layer(index) for index in range(LAYERS)],
        "Statistics": {"VolumeInML": 38.4, "PrintTimeInS": 15211.5, "LayerCount": LAYERS},
    }


# Sharp-edged shapes over a dark background, with a band of sensor noise:
# deflate finds long runs to shorten and noise it cannot, as in real slices.
def image(index, rng):
    noise = rng.randbytes(IMAGE_WIDTH * IMAGE_HEIGHT // 2)
    half = IMAGE_WIDTH // 2
    rows = []
    for y in range(IMAGE_HEIGHT):
        start = (y * 3 + index) % 30
        end = start + 20 + index % 30
        shape = bytes(start) + b"\xff" * (end - start) + bytes(half - end)
        rows.append(shape + noise[y * half:(y + 1) * half])
    return b"".join(rows)


def member(name, compress_type):
    info = zipfile.ZipInfo(name, TIMESTAMP)
    info.compress_type = compress_type
    return info


def write_archive(path):
    rng = random.Random(5000)
    text = json.dumps(description(), indent=4)
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(member("pcbj.info", zipfile.ZIP_DEFLATED), text)
        for index in range(LAYERS):
            compress_type = zipfile.ZIP_STORED if index % 2 else zipfile.ZIP_DEFLATED
            archive.writestr(member(image_name(index), compress_type), image(index, rng))


if __name__ == "__main__":
    write_archive(sys.argv[1])
