"""order_from_tile: the order of a tile written row by row, or of its corner."""

import re

import pytest

import tavimor_rgbir_remosaic as rr
from conftest import ORDERS
import examples_path  # noqa: F401
from rgbir_sensor import REFERENCE_TILE, frame_tile


def tile_at(row_shift, col_shift):
    """The frame tile whose pixel (0, 0) lies at this reference position."""
    return ["".join(REFERENCE_TILE[(row_shift + r) % 4][(col_shift + c) % 4] for c in range(4)) for r in range(4)]


SPELLINGS = [
    pytest.param(lambda rows: "_".join(rows), id="underscores"),
    pytest.param(lambda rows: "".join(rows), id="no-separators"),
    pytest.param(lambda rows: " ".join(rows).lower(), id="spaces-lower-case"),
    pytest.param(lambda rows: " / ".join(rows), id="slashes"),
    pytest.param(lambda rows: rows[0][:2] + rows[1][:2], id="corner"),
    pytest.param(lambda rows: (rows[0][:2] + "/" + rows[1][:2]).lower(), id="corner-with-rows"),
]


@pytest.mark.parametrize("spell", SPELLINGS)
@pytest.mark.parametrize("order", ORDERS, ids=lambda o: o.name)
def test_every_spelling_of_an_orders_tile_names_the_order(order, spell):
    assert rr.order_from_tile(spell(list(frame_tile(order)))) is order


def test_the_tile_from_the_report_is_girg():
    assert rr.order_from_tile("GIGI_RGBG_GIGI_BGRG") is rr.GIRG


def test_both_occurrences_of_every_order_in_the_reference_tile_name_it():
    named = {}
    for row_shift in range(4):
        for col_shift in range(4):
            try:
                named[row_shift, col_shift] = rr.order_from_tile("".join(tile_at(row_shift, col_shift)))
            except ValueError:
                pass
    assert sorted(named) == sorted(set((r, c) for r in range(4) for c in range(4)) - {(1, 3), (3, 1)})
    for (row_shift, col_shift), order in named.items():
        assert named[(row_shift + 2) % 4, (col_shift + 2) % 4] is order
    assert sorted(set(named.values()), key=int) == ORDERS


@pytest.mark.parametrize("row_shift, col_shift", [(1, 3), (3, 1)])
@pytest.mark.parametrize("corner_only", [False, True], ids=["tile", "corner"])
def test_the_eighth_corner_names_the_crops_that_make_it_supported(row_shift, col_shift, corner_only):
    rows = tile_at(row_shift, col_shift)
    assert rows[0][:2] + rows[1][:2] == "IGGR"
    with pytest.raises(ValueError, match="I G / G R") as caught:
        rr.order_from_tile("IGGR" if corner_only else "_".join(rows))
    message = str(caught.value)
    column_crop = re.search(r"first column \(image\[:, 1:\]\) to make it (\w{4})", message)
    row_crop = re.search(r"first row \(image\[1:\]\) to make it (\w{4})", message)
    assert column_crop and row_crop, message
    # Cutting the frame's first column or row moves its origin one place on.
    assert rr.order_from_tile("".join(tile_at(row_shift, col_shift + 1))).name == column_crop[1]
    assert rr.order_from_tile("".join(tile_at(row_shift + 1, col_shift))).name == row_crop[1]


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "got 0 letters"),
        ("BGGRX", "has 'X': filters are B, G, R and I"),
        ("BGRG_GIGI_RGBG_GIG", "expected 4 rows of 4 filters"),
        ("BGRGG_IGI_RGBG_GIGI", "in rows of unequal length"),
        ("BG_GI_RG_BG_GI_GI_RG_GI", "in rows of unequal length"),
        ("BGRG_GIGI_RGBG_GIGI_BGRG", "got 20 letters"),
        ("BGGR", "not a corner of the RGB-IR tile"),
        ("GGII", "not a corner of the RGB-IR tile"),
        ("BGRR_GIGI_RGBG_GIGI", "an RGB-IR tile holds 8 G, 4 I, 2 R and 2 B, this one 7 G, 4 I, 3 R and 2 B"),
        ("GIGI_BGRG_GIGI_RGBG".replace("I", "G", 1), "this one 9 G, 3 I"),
        ("GIGIGIGIBGRGRGBG", "not placed as in one"),
        ("BGBG_GIGI_RGRG_GIGI", "not placed as in one"),
    ],
)
def test_what_is_not_one_of_the_seven_orders_says_why(text, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        rr.order_from_tile(text)


@pytest.mark.parametrize(
    "text, message",
    [
        ("BGGÍ", "has 'Í' (U+00CD): filters are B, G, R and I"),
        ("BG\u0131G", "has 'ı' (U+0131)"),  # dotless i: no I, whatever its upper case
        ("BGRG\u00a0GIGI\u00a0RGBG\u00a0GIGI", r"has '\xa0' (U+00A0): filters are B, G, R and I (with _, / or ASCII spaces"),
        ("BG\ud800GI", r"tile 'BG\ud800GI' has '\ud800' (U+D800)"),
        ("GI\0RG", r"tile 'GI\x00RG' has '\x00' (U+0000)"),
    ],
)
def test_characters_that_are_no_filter_are_named(text, message):
    with pytest.raises(ValueError) as caught:
        rr.order_from_tile(text)
    assert message in str(caught.value)


def test_a_long_text_is_quoted_by_a_short_prefix():
    with pytest.raises(ValueError) as caught:
        rr.order_from_tile("G" * 1_000_000)
    message = str(caught.value)
    assert message.startswith("tile '" + "G" * 32 + "'... (1000000 characters) is not an RGB-IR tile")
    assert len(message) < 400


@pytest.mark.parametrize("order", ORDERS, ids=lambda o: o.name)
def test_order_tile_reads_back_as_its_order(order):
    tile = rr.order_tile(order)
    assert tile == "_".join(frame_tile(order))  # the sensor's own statement of the tile
    assert tile.replace("_", "")[:2] + tile.replace("_", "")[4:6] == order.name
    assert rr.order_from_tile(tile) is order


def test_order_tile_refuses_what_names_no_order():
    with pytest.raises(ValueError, match=r"RGBIR_FORMAT\(7\) names no filter order"):
        rr.order_tile(rr.RGBIR_FORMAT(7))


@pytest.mark.parametrize("text", [None, 4, b"BGGI", rr.BGGI])
def test_text_must_be_a_str(text):
    with pytest.raises(TypeError, match="text must be a str, got"):
        rr.order_from_tile(text)
