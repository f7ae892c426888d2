"""The module's names, its enumeration and the function's signature."""

import pickle
import subprocess
import sys

import pytest

import tavimor_rgbir_remosaic as rr
from conftest import ORDER_NAMES

F = rr.RGBIR_FORMAT


def test_module_doc_and_attributes():
    assert rr.__doc__ == "tavimor rgbir remosaic sdk"
    assert F.__module__ == "tavimor_rgbir_remosaic"
    assert F.__qualname__ == "RGBIR_FORMAT"
    assert callable(rr.rgbir_remosaic)
    assert hasattr(F, "_pybind11_conduit_v1_")


def test_library_is_a_single_top_level_extension():
    import importlib.machinery
    from pathlib import Path

    path = Path(rr.__file__)
    assert path.name == "tavimor_rgbir_remosaic" + importlib.machinery.EXTENSION_SUFFIXES[0]


@pytest.mark.parametrize("value, name", list(enumerate(ORDER_NAMES)))
def test_members_values_docs_and_aliases(value, name):
    member = getattr(F, name)
    assert getattr(rr, name) is member
    assert int(member) == member.value == value
    assert member.name == name
    assert F(value) == member
    assert F.__members__[name] is member
    assert repr(member) == f"<RGBIR_FORMAT.{name}: {value}>"
    assert str(member) == f"RGBIR_FORMAT.{name}"
    assert member == value and hash(member) == hash(value)
    assert [1, 2, 3, 4, 5, 6, 7, 8][member] == value + 1  # usable as an index
    assert pickle.loads(pickle.dumps(member)) == member


def test_members_in_order_and_class_doc():
    assert list(F.__members__) == ORDER_NAMES
    assert F.__doc__ == "Members:" + "".join(f"\n\n  {n} : {n} Order" for n in ORDER_NAMES)


def test_enumeration_behaviour_table():
    assert F(9).name == "???"
    assert F(9) == 9 and F(2) is not F.RGGI
    assert (F.RGGI == None) is False  # noqa: E711
    assert (F.RGGI != None) is True  # noqa: E711
    with pytest.raises(TypeError):
        F.RGGI < F.GRIG  # noqa: B015
    with pytest.raises(TypeError):
        F.RGGI | F.GRIG  # noqa: B015


def test_function_signature_doc():
    assert rr.rgbir_remosaic.__doc__ == (
        "rgbir_remosaic(image: numpy.ndarray, "
        "rgbir_mode: tavimor_rgbir_remosaic.RGBIR_FORMAT) -> object\n"
    )


def test_import_does_not_import_numpy():
    code = (
        "import sys, tavimor_rgbir_remosaic as rr\n"
        "assert 'numpy' not in sys.modules, 'numpy imported at module import'\n"
        "import numpy as np\n"
        "bayer, ir = rr.rgbir_remosaic(np.zeros((4, 4), np.uint8), rr.BGGI)\n"
        "assert bayer.shape == (4, 4)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)


def test_one_version_in_the_module_the_command_and_the_package():
    """pyproject.toml writes the version once; the module, the command and
    the installed package's metadata all say it."""
    import tomllib
    from importlib.metadata import version
    from pathlib import Path

    with open(Path(__file__).parents[1] / "pyproject.toml", "rb") as f:
        written = tomllib.load(f)["project"]["version"]
    command = subprocess.run([sys.executable, "-m", "tavimor_rgbir_remosaic_cli", "--version"],
                             capture_output=True, text=True, check=True).stdout
    assert (rr.__version__, version("tavimor-rgbir-remosaic"), command) == (written, written, f"rgbir-remosaic {written}\n")


def test_installed_package_carries_stubs_command_licence_and_readme():
    from importlib.metadata import distribution
    from pathlib import Path

    dist = distribution("tavimor-rgbir-remosaic")
    files = {str(f) for f in dist.files}
    assert {"tavimor_rgbir_remosaic.pyi", "tavimor_rgbir_remosaic-stubs/__init__.pyi"} <= files
    assert any(f.endswith("licenses/LICENSE") for f in files)
    stub = Path(dist.locate_file("tavimor_rgbir_remosaic.pyi")).read_text()
    assert Path(dist.locate_file("tavimor_rgbir_remosaic-stubs/__init__.pyi")).read_text() == stub
    [command] = [e for e in dist.entry_points if e.group == "console_scripts"]
    assert (command.name, command.value) == ("rgbir-remosaic", "tavimor_rgbir_remosaic_cli:main")
    meta = dist.metadata
    assert meta["License-Expression"] == "MIT"
    assert meta["Description-Content-Type"] == "text/markdown"
    assert meta.get_payload().startswith("# tavimor_rgbir_remosaic\n")
    assert "convert" in meta.get_all("Provides-Extra")
    assert [r for r in meta.get_all("Requires-Dist") if "extra" not in r] == ["numpy>=2.1.0"]


# (row_shift, col_shift, ir_row, ir_col): the Bayer plane's shift and the
# raw frame's I phase for each order.
GEOMETRY = {
    "BGGI": (0, 0, 1, 1),
    "GIRG": (1, 0, 0, 1),
    "RGGI": (2, 0, 1, 1),
    "GRIG": (0, 1, 1, 0),
    "IGGB": (1, 1, 0, 0),
    "GBIG": (2, 1, 1, 0),
    "GIBG": (1, 2, 0, 1),
}


@pytest.mark.parametrize("name", ORDER_NAMES)
def test_order_geometry_describes_where_the_planes_come_from(name):
    import numpy as np

    geometry = rr.order_geometry(getattr(rr, name))
    assert isinstance(geometry, rr.OrderGeometry) and tuple(geometry) == GEOMETRY[name]
    assert geometry._fields == ("row_shift", "col_shift", "ir_row", "ir_col")
    # The top-left 2x2 block spells the name; the I sits at the IR phase.
    assert name[2 * geometry.ir_row + geometry.ir_col] == "I"
    # A ramp frame shows the shift: kept (green) Bayer samples are raw samples
    # moved by (row_shift, col_shift), and the IR plane is the raw I phase.
    height, width = 12, 16
    raw = (np.arange(height)[:, None] * 100 + np.arange(width)[None, :]).astype(np.uint16)
    bayer, ir = rr.rgbir_remosaic(raw, getattr(rr, name))
    rs, cs = geometry.row_shift, geometry.col_shift
    for y in range(rs, height):
        for x in range(cs, width):
            if (y + x) % 2:
                assert bayer[y, x] == raw[y - rs, x - cs], (y, x)
    np.testing.assert_array_equal(ir, raw[geometry.ir_row :: 2, geometry.ir_col :: 2][: height // 2, : width // 2])


def test_order_geometry_refuses_values_without_an_order():
    with pytest.raises(ValueError, match=r"^rgbir_mode RGBIR_FORMAT\(7\) names no filter order"):
        rr.order_geometry(F(7))
    with pytest.raises(TypeError):
        rr.order_geometry(3)


CODES = {"B": 0, "G": 64, "R": 128, "I": 255}
REFERENCE_TILE = ["BGRG", "GIGI", "RGBG", "GIGI"]


@pytest.mark.parametrize("name", ORDER_NAMES)
def test_only_the_last_two_rows_and_columns_can_mix_colours(name):
    import numpy as np

    geometry = rr.order_geometry(getattr(rr, name))
    # Each raw sample holds its filter's code, so a Bayer sample equals the
    # code of its Bayer colour exactly when every sample it came from had it.
    mixed_somewhere = False
    for height in range(12, 16):
        for width in range(12, 16):
            raw = np.array(
                [[CODES[REFERENCE_TILE[(r + geometry.row_shift) % 4][(c + geometry.col_shift) % 4]]
                  for c in range(width)] for r in range(height)], np.uint8)
            bayer, ir = rr.rgbir_remosaic(raw, getattr(rr, name))
            want = np.full((height, width), CODES["G"], np.uint8)
            want[0::2, 0::2] = CODES["B"]
            want[1::2, 1::2] = CODES["R"]
            mixed = bayer != want
            assert not mixed[: height - 2, : width - 2].any(), (height, width)
            mixed_somewhere |= bool(mixed.any())
            assert (ir == CODES["I"]).all()
            # Cropping four pixels off each side keeps the B G / G R phase.
            assert not (bayer[4:-4, 4:-4] != want[4:-4, 4:-4]).any()
    assert mixed_somewhere
