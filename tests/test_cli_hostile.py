"""rgbir-remosaic against a hostile system and hostile files, as a user runs
it (a process of its own): a full disk (a file-size limit, and a small
filesystem), a read-only output folder, odd and over-long names, frames too
large for memory, and runs stopped by SIGINT or SIGTERM, with every output
format in every mode.

Each case checks the command's promise: its exit status; on failure exactly
one line on stderr, naming the file or folder the user asked for, never a
temporary name, and no traceback; nothing left behind that was not there;
existing files untouched unless --force was given and the run succeeded.

Tests run as root, whom chmod does not stop: a read-only folder is a
read-only tmpfs mounted in a private mount namespace (an unprivileged user
namespace where the system allows one, else root's own mount namespace), or
else an immutable folder (chattr +i); the small filesystem is a tmpfs of
16 KiB in such a namespace. Cases that need what this system cannot give
are skipped, saying why.
"""

from __future__ import annotations

import functools
import json
import os
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

import examples_path  # noqa: F401
from conftest import UNDER_ASAN
from rgbir_sensor import Sensor, capture, ir_only_capture

RUNNER = Path(__file__).with_name("hostile_runner.py")
SIDE = 128
ORDER = "GIRG"
LEVELS = ("--bits", "12", "--black-level", "256")
KINDS = ("npy", "tiff", "dng", "png")
# A legal frame that takes 18 GiB to convert, under a 2 GiB address-space limit.
HUGE = ("--width", "65000", "--height", "66000")
HUGE_STRIDE = ("--width", "64", "--height", "4", "--stride", str(2**31))
MEMORY_LIMIT = 2 * 2**30
FILE_SIZE_LIMIT = 4096
SMALL_FS = "16k"
EARLIER = b"an earlier result"
# Stand-ins for the longest stem whose outputs fit a name, and one byte more.
LONGEST, TOO_LONG = "<longest>", "<too long>"


@dataclass(frozen=True)
class Case:
    name: str
    mode: str = "convert"  # convert, inspect or calibrate
    kinds: str = "npy,tiff,dng,png"
    hazard: str = ""  # fsize, small-fs, read-only, memory, SIGINT or SIGTERM
    stem: str = "take"
    out: str = "out"
    extra: tuple[str, ...] = ()
    frames: int = 1
    geometry: tuple[str, ...] = ("--width", str(SIDE), "--height", str(SIDE))
    status: int = 0
    named: str = ""  # what the one line on stderr names: output, out or input
    existing: bool = False  # an earlier output in --out
    force: bool = False


def _table() -> list[Case]:
    table = []
    for mode, kind in [("convert", k) for k in KINDS] + [("inspect", "png")]:
        at = f"{mode} {kind}"
        table += [
            Case(f"disk full (file size limit), {at}", mode, kind, "fsize", status=1, named="output",
                 existing=True, force=True),
            Case(f"small filesystem, {at}", mode, kind, "small-fs", status=1, named="output", existing=True,
                 force=True),
            Case(f"read-only folder, {at}", mode, kind, "read-only", status=1, named="output", existing=True,
                 force=True),
        ]
    return table + [
        Case("disk full while taking the infrared out", hazard="fsize", extra=("--ir-gains", "0.9,0.6,0.75"),
             status=1, named="output"),
        Case("an existing output without --force", existing=True, status=2, named="output"),
        Case("an existing output with --force", existing=True, force=True),
        Case("inspect: an existing preview without --force", "inspect", "png", existing=True, status=2,
             named="output"),
        Case("--out under a file", out="take.raw/sub", status=2, named="out"),
        Case("--out to be made in a read-only folder", hazard="read-only", out="out/new", status=1, named="out"),
        Case("--out of 300 characters", out="d" * 300, status=2, named="out"),
        Case("the longest name that fits", stem=LONGEST),
        Case("a name one byte too long", stem=TOO_LONG, status=2, named="output"),
        Case("inspect: the longest name that fits", "inspect", "png", stem=LONGEST),
        Case("inspect: a name one byte too long", "inspect", "png", stem=TOO_LONG, status=2, named="output"),
        Case("a name that is not ASCII", stem="café 1"),
        Case("a name that is not UTF-8", stem="\udcff\udcfe take"),
        Case("a newline and a percent sign in the name", stem="50%\nsure"),
        Case("disk full, a newline in the name", hazard="fsize", stem="two\nlines", status=1, named="output"),
        Case("inspect: a name that is not ASCII", "inspect", "png", stem="café"),
        Case("calibrate: a name that is not UTF-8", "calibrate", "", stem="\udcffdark"),
        Case("a frame too large for memory", hazard="memory", geometry=HUGE, status=1, named="input"),
        Case("inspect: a frame too large for memory", "inspect", "png", "memory", geometry=HUGE, status=1,
             named="input"),
        Case("calibrate: a frame too large for memory", "calibrate", "", "memory", geometry=HUGE, status=1,
             named="input"),
        Case("a huge --stride over a sparse file", hazard="memory", geometry=HUGE_STRIDE, status=1, named="input"),
        Case("SIGINT mid-run", hazard="SIGINT", frames=300, status=130, named="out", existing=True, force=True),
        Case("SIGTERM mid-run", hazard="SIGTERM", frames=300, status=143, named="out", existing=True, force=True),
    ]


# ---- the system: what it lets an unprivileged test do

def _works(argv: list[str]) -> bool:
    try:
        return subprocess.run(argv, capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


@functools.cache
def namespace() -> tuple[str, ...] | None:
    """The unshare prefix under which a tmpfs can be mounted: a user
    namespace of its own first, else (as root) a mount namespace."""
    with tempfile.TemporaryDirectory() as probe:
        mount = ["sh", "-c", f"mount -t tmpfs -o size=16k tmpfs '{probe}'"]
        for prefix in (("unshare", "-Urm"), ("unshare", "-m")):
            if _works([*prefix, *mount]):
                return prefix
    return None


@functools.cache
def immutable_folders() -> bool:
    with tempfile.TemporaryDirectory() as probe:
        return _works(["chattr", "+i", probe]) and _works(["chattr", "-i", probe])


# ---- the world of one case

def _frames(case: Case) -> np.ndarray:
    """12-bit frames of a textured, coloured scene (an infrared-only one for
    --calibrate) whose order --inspect can tell, and whose previews hardly
    compress."""
    rng = np.random.default_rng(7)
    patches = rng.choice(np.array([[0.9, 0.1, 0.1], [0.1, 0.9, 0.1], [0.1, 0.1, 0.9], [0.9, 0.9, 0.1]]),
                         size=(SIDE // 16, SIDE // 16))
    rgb = np.kron(patches, np.ones((16, 16, 1))) * rng.uniform(0.6, 1.0, (SIDE, SIDE, 1))
    ir = 0.3 * rgb[..., 0] + 0.05
    frame = ir_only_capture(ir, ORDER, Sensor(), 1) if case.mode == "calibrate" else capture(rgb, ir, ORDER,
                                                                                            Sensor(), 1)
    return np.repeat(frame[None], case.frames, axis=0)


def _stem(case: Case, name_max: int) -> str:
    longest_suffix = {"inspect": len("_order_GIRG.png")}.get(case.mode, len("_bayer.tiff"))
    return {LONGEST: "s" * (name_max - longest_suffix), TOO_LONG: "s" * (name_max - longest_suffix + 1)}.get(
        case.stem, case.stem)


def _existing_name(case: Case, stem: str) -> str:
    kind = case.kinds.split(",")[0]
    return f"{stem}_order_{ORDER}.png" if case.mode == "inspect" else f"{stem}_bayer.{kind}"


def _argv(case: Case, stem: str) -> list[str]:
    mode = {"convert": ["--order", ORDER, "--to", case.kinds, "--threads", "2"],
            "inspect": ["--inspect"], "calibrate": ["--order", ORDER, "--calibrate"]}[case.mode]
    argv = [sys.executable, "-m", "tavimor_rgbir_remosaic_cli", f"{stem}.raw", *case.geometry, *LEVELS, *mode,
            "--out", case.out, *case.extra]
    return argv + (["--force"] if case.force else [])


def run_case(case: Case, tmp_path: Path) -> tuple[dict, str]:
    world = tmp_path / "world"
    seed = tmp_path / "seed"
    world.mkdir()
    seed.mkdir()
    stem = _stem(case, os.pathconf(world, "PC_NAME_MAX"))
    source = world / f"{stem}.raw"
    if case.geometry in (HUGE, HUGE_STRIDE):
        size = 65000 * 66000 * 2 if case.geometry == HUGE else 4 * 2**31
        with open(source, "wb") as file:
            file.truncate(size)  # sparse: no disk taken
    else:
        _frames(case).astype("<u2").tofile(source)
    mounted = case.hazard in ("small-fs", "read-only")
    if case.existing:
        place = seed if mounted else world / "out"
        place.mkdir(exist_ok=True)
        (place / _existing_name(case, stem)).write_bytes(EARLIER)
    # Streams that refuse what is not text, as under a UTF-8 locale other than C.
    setup = {"world": str(world), "cwd": str(world), "argv": _argv(case, stem), "mount": None, "seed": None,
            "env": {"PYTHONIOENCODING": "utf-8:strict"},
            "immutable": None, "fsize": None, "memory": None, "signal": None, "watch": str(world / case.out),
            "after": 5}
    prefix: tuple[str, ...] = ()
    if mounted:
        (world / "out").mkdir()
        prefix = namespace() or ()
        if prefix:
            setup["mount"] = {"at": str(world / "out"), "size": SMALL_FS if case.hazard == "small-fs" else "1m",
                             "read_only": case.hazard == "read-only"}
            setup["seed"] = str(seed)
        elif case.hazard == "read-only" and immutable_folders():
            for path in seed.iterdir():
                path.rename(world / "out" / path.name)
            setup["immutable"] = str(world / "out")
        else:
            pytest.skip("no private mount namespace here (unshare -m fails), nor immutable folders for a "
                        "read-only one" if case.hazard == "read-only" else
                        "no private mount namespace here (unshare -m fails) for a small filesystem")
    if case.hazard == "fsize":
        setup["fsize"] = FILE_SIZE_LIMIT
    if case.hazard == "memory":
        if UNDER_ASAN:
            pytest.skip("AddressSanitizer reserves more address space than the limit")
        setup["memory"] = MEMORY_LIMIT
    if case.hazard in ("SIGINT", "SIGTERM"):
        setup["signal"] = int(getattr(signal, case.hazard))
    (tmp_path / "setup.json").write_text(json.dumps(setup))
    done = subprocess.run([*prefix, sys.executable, str(RUNNER), str(tmp_path / "setup.json")],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    return json.loads(done.stdout), stem


def _shown(name: str) -> bytes:
    """A name as the command's messages show it: its own bytes, a control
    character escaped so that the message stays one line."""
    return os.fsencode(name).replace(b"\n", b"\\n")


def _expected_outputs(case: Case, stem: str) -> set[str]:
    if case.mode == "calibrate":
        return set()
    return {f"out/{stem}_{plane}.{kind}" for kind in case.kinds.split(",") for plane in ("bayer", "ir")}


@pytest.mark.parametrize("case", _table(), ids=lambda case: case.name)
def test_a_hostile_run_keeps_the_promise(case, tmp_path):
    result, stem = run_case(case, tmp_path)
    err = bytes.fromhex(result["stderr"])
    before, after = result["before"], result["after"]
    assert result["status"] == case.status, err.decode(errors="replace")
    assert b"Traceback" not in err
    # A progress bar redraws with carriage returns and is cleared on failure:
    # what stays on the terminal is what follows the last of each line's.
    lines = [line.split(b"\r")[-1] for line in err.split(b"\n")]
    lines = [line.strip() for line in lines if line.strip()]
    if case.status == 0:
        assert lines == []
        if case.mode == "convert":  # the summary names the input as it is stored
            assert os.fsencode(f"{stem}.raw") in bytes.fromhex(result["stdout"])
        new = set(after) - set(before)
        if case.mode == "inspect":
            assert new and all(n == "out" or (n.startswith(f"out/{stem}_order_") and n.endswith(".png")) for n in new)
        else:
            assert new - {"out"} == _expected_outputs(case, stem) - set(before)
        kept = {path: entry for path, entry in before.items()
                if not (case.force and path in _expected_outputs(case, stem) | {f"out/{_existing_name(case, stem)}"})}
        assert {path: after.get(path) for path in kept} == kept  # the rest untouched
        if case.existing and case.force:
            assert before[f"out/{_existing_name(case, stem)}"] != after[f"out/{_existing_name(case, stem)}"]
        return
    assert len(lines) == 1, err
    line = lines[0]
    assert line.startswith(b"rgbir-remosaic: ") and b".partial" not in line
    named = {"output": f"{case.out}/{stem}_", "out": case.out, "input": f"{stem}.raw"}[case.named]
    assert _shown(named) in line, line
    assert after == before  # nothing left behind, nothing changed
