"""The leaking sensor's names, for test modules that import them from here;
they live with the rest of the simulated sensor in examples/rgbir_sensor.py."""

import examples_path  # noqa: F401
import rgbir_sensor
from rgbir_sensor import (  # noqa: F401
    TILE,
    LeakTrial,
    Sensor,
    capture,
    counts,
    demosaic,
    filter_layout,
    infrared_scene,
    ir_only_capture,
    leak_trial,
    scene,
)


def psnr(demosaiced, truth, order, margin=4):
    """PSNR (peak 1) of a demosaiced Bayer plane against the scene, over the part they share."""
    return rgbir_sensor.psnr(*rgbir_sensor.aligned(demosaiced, truth, order, margin), peak=1.0)
