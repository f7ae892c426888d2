"""The infrared leak taken out on a simulated sensor: calibration recovers
the gains, and the demosaic of the corrected plane comes within 1.5 dB of a
leak-free sensor's when the infrared scene is as soft as real ones are."""

import pytest
import tavimor_rgbir_remosaic as rr
from conftest import require_test_dependency

require_test_dependency("cv2")
require_test_dependency("skimage")
import examples_path  # noqa: E402,F401
from rgbir_sensor import Sensor, leak_trial  # noqa: E402  (needs the two above)

ORDERS = list(rr.RGBIR_FORMAT.__members__.values())
SCENES = ["astronaut", "coffee"]


@pytest.mark.parametrize("name", SCENES)
@pytest.mark.parametrize("order", ORDERS, ids=lambda o: o.name)
def test_soft_infrared_is_taken_out(name, order):
    trial = leak_trial(name, order, blur_sigma=2.0)
    for measured, known in zip(trial.gains[:3], Sensor().gains):
        assert measured == pytest.approx(known, rel=0.02)
    assert trial.gains.sites > 0
    assert trial.corrected_db >= trial.leak_free_db - 1.5
    assert trial.uncorrected_db <= trial.leak_free_db - 10


@pytest.mark.parametrize("order", [rr.RGBIR_FORMAT.BGGI, rr.RGBIR_FORMAT.GIBG], ids=lambda o: o.name)
def test_sharp_infrared_costs_more_but_still_gains_most(order):
    # Between IR sites the bilinear estimate misses the infrared's fine detail.
    trial = leak_trial("astronaut", order, blur_sigma=0.0)
    assert trial.corrected_db >= trial.uncorrected_db + 8
    assert trial.corrected_db >= trial.leak_free_db - 4
