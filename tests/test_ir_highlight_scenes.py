"""The highlight study's measures (benchmarks/ir_highlight_scenes.py): its
exposures clip the share they are named for, the auto-exposure points meter
as a camera would, and BLOTCH sees chroma spread that the leak-free sensor's
demosaic does not have, and nothing else."""

import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import require_test_dependency, rr

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "benchmarks"))


@pytest.fixture(scope="module")
def study():
    for module in ("cv2", "skimage"):
        require_test_dependency(module)
    import ir_highlight_scenes

    return ir_highlight_scenes


@pytest.fixture(scope="module")
def sky(study):
    return study.SCENES["sky"]()


@pytest.mark.parametrize("target", [0.0, 0.02, 0.15, 0.5])
def test_exposures_clip_the_share_they_are_named_for(study, sky, target):
    exposure = study.exposure_for_share(sky, target)
    assert abs(study.clipped_share(sky, exposure) - target) < 0.005  # ties: rows of the sky alike
    if target == 0.0:
        assert study.clipped_share(sky, exposure * 1.01) > 0  # the highest exposure with nothing clipped


@pytest.mark.parametrize("percentile", [98, 99])
def test_auto_exposure_puts_the_percentile_of_the_leaking_colour_samples_at_90_per_cent(study, sky, percentile):
    exposure = study.auto_exposure(sky, percentile)
    g = rr.order_geometry(study.ORDER)
    colour = np.ones((study.HEIGHT, study.WIDTH), bool)
    colour[g.ir_row :: 2, g.ir_col :: 2] = False
    layout = np.array([list(row) for row in rr.order_tile(study.ORDER).split("_")])
    site = layout[np.ix_(np.arange(study.HEIGHT) % 4, np.arange(study.WIDTH) % 4)]
    leaking = study.leaking(sky, exposure)
    samples = np.concatenate([leaking[..., i][site == ch] for i, ch in enumerate("RGB")])
    assert samples.size == colour.sum()
    assert np.percentile(samples, percentile) == pytest.approx(0.9)


def test_blotch_sees_chroma_spread_only(study, sky):
    case = study.make_case("sky", sky, "5 %", study.exposure_for_share(sky, 0.05))
    leak_free = rr.rgbir_remosaic(case.clean_raw, study.ORDER)[0]
    measures = study.measures_of(case, leak_free)
    assert measures.blotch_mask.mean() > 0.01
    assert study.score(leak_free, measures).blotch == 0.0
    # Every site alike brighter: no chroma, no BLOTCH (though PSNR drops).
    brighter = leak_free + np.uint16(40)
    assert study.score(brighter, measures).blotch == pytest.approx(0.0, abs=1e-6)
    assert study.score(brighter, measures).psnr < study.score(leak_free, measures).psnr
    # A patch of R sites raised inside BLOTCH's pixels: a coloured blotch.
    g = rr.order_geometry(study.ORDER)
    ys, xs = np.nonzero(measures.blotch_mask)
    y, x = ys[len(ys) // 2] + study.MARGIN + g.row_shift, xs[len(xs) // 2] + study.MARGIN + g.col_shift
    patched = leak_free.copy()
    patched[(y | 1) - 6 : y + 6 : 2, (x | 1) - 6 : x + 6 : 2] += np.uint16(300)  # R: odd rows, odd columns
    assert study.score(patched, measures).blotch > 0.0


@pytest.mark.parametrize("path", ["raw", "bayer"])
def test_ceiling_moves_only_clipped_samples_toward_the_leak_free_sensor(study, sky, path):
    case = study.make_case("sky", sky, "5 %", study.exposure_for_share(sky, 0.05))
    planes = study.PATHS[path](case)
    assert np.array_equal(study.ceiling_plane(case, path, 0.0), planes["tile fade"])
    if path == "bayer":
        clipped = planes["uncorrected"] >= study.SATURATION
        assert clipped.mean() > 0.01
        known = study.ceiling_plane(case, path, 1.0)
        assert np.array_equal(known[clipped], planes["leak-free"][clipped])
        assert np.array_equal(known[~clipped], planes["tile fade"][~clipped])
        half = study.ceiling_plane(case, path, 0.5).astype(np.int64)
        rule, leak_free = planes["tile fade"].astype(np.int64), planes["leak-free"].astype(np.int64)
        assert (np.abs(2 * half - rule - leak_free)[clipped] <= 1).all()
