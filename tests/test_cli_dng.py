"""The DNG files of rgbir-remosaic as raw software reads them: exiftool's
validation, dcraw's reading of the pattern and the capture time, and the
tags that tell raw developers where and when a frame was taken."""

import os
import shutil
import subprocess
from datetime import datetime

import pytest

from cli_support import random_frames, run, write_raw
from conftest import require_test_dependency

tifffile = require_test_dependency("tifffile")

# A time with every field distinct, set as the raw file's modification time.
CAPTURED = datetime(2024, 5, 6, 7, 8, 9)


def tool(name):
    path = shutil.which(name)
    assert path, f"{name} is not installed; the test set-up installs it (SETUP_TOOLS in scripts/test.sh)"
    return path


@pytest.fixture
def dngs(tmp_path, capsys, rng):
    """The Bayer and IR DNGs of three 12-bit frames (dcraw reads no frame
    under 22 rows)."""
    source = tmp_path / "take 7.raw"
    write_raw(source, random_frames(rng, 3, 32, 48, "raw12"), "raw12")
    os.utime(source, (CAPTURED.timestamp(), CAPTURED.timestamp()))
    status, _, err = run(capsys, source, "--width", 48, "--height", 32, "--order", "GBIG", "--format", "raw12",
                         "--black-level", 64, "--to", "dng", "--out", tmp_path / "out")
    assert status == 0, err
    return sorted((tmp_path / "out").glob("*_bayer_*.dng")), sorted((tmp_path / "out").glob("*_ir_*.dng"))


def test_exiftool_validates_every_dng(dngs):
    bayer, ir = dngs
    files = [str(path) for path in bayer + ir]
    done = subprocess.run([tool("exiftool"), "-validate", "-warning", "-error", "-a", "-s", *files],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    verdicts = [line.split(":", 1)[1].strip() for line in done.stdout.splitlines() if line.startswith("Validate")]
    assert verdicts == ["OK"] * len(files), done.stdout


def test_dcraw_reads_a_b_g_g_r_pattern_and_the_capture_time(dngs):
    bayer, _ = dngs
    done = subprocess.run([tool("dcraw"), "-i", "-v", str(bayer[0])], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    lines = dict(line.split(": ", 1) for line in done.stdout.splitlines() if ": " in line)
    assert lines["Filter pattern"].strip() == "BG/GR"
    assert lines["Timestamp"].strip() == CAPTURED.strftime("%a %b %e %H:%M:%S %Y")


def test_every_frame_names_its_raw_file_and_its_capture_time(dngs):
    for path in dngs[0] + dngs[1]:
        with tifffile.TiffFile(path) as dng:
            tags = {tag.name: tag.value for tag in dng.pages[0].tags}
        assert tags["DateTime"] == "2024:05:06 07:08:09"
        assert tags["ExifTag"]["DateTimeOriginal"] == "2024:05:06 07:08:09"  # in the Exif IFD, where it belongs
        assert tags["OriginalRawFileName"] == "take 7.raw"


@pytest.mark.parametrize("name", ["café 1.raw", "\udcff\udcfe.raw", "50% of\na take.raw"], ids=repr)
def test_any_input_name_gives_a_valid_dng_that_keeps_the_name(name, tmp_path, capsys, rng):
    """The name goes into OriginalRawFileName, an ASCII tag, percent-encoded
    from the name's own bytes: valid whatever the name, and read back exactly."""
    from urllib.parse import unquote_to_bytes

    source = tmp_path / name
    write_raw(source, random_frames(rng, 1, 8, 8, "u16le"), "u16le")
    status, _, err = run(capsys, source, "--width", 8, "--height", 8, "--order", "GBIG", "--to", "dng",
                         "--out", tmp_path / "out")
    assert status == 0, err
    files = sorted((tmp_path / "out").glob("*.dng"))
    assert len(files) == 2
    for path in files:
        with tifffile.TiffFile(path) as dng:
            stored = dng.pages[0].tags["OriginalRawFileName"].value
        assert stored.isascii() and stored.isprintable()
        assert unquote_to_bytes(stored) == os.fsencode(name)
    done = subprocess.run([tool("exiftool"), "-validate", "-warning", "-error", "-a", "-s", *map(str, files)],
                          capture_output=True, text=True, errors="replace")
    verdicts = [line.split(":", 1)[1].strip() for line in done.stdout.splitlines() if line.startswith("Validate")]
    assert verdicts == ["OK"] * len(files), done.stdout
