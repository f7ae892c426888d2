"""rgbir-remosaic: raw RGB-IR frames from files into Bayer and IR planes.

Run as ``rgbir-remosaic`` (installed with the package) or
``python -m tavimor_rgbir_remosaic_cli``; ``rgbir-remosaic --help`` shows
the arguments. The command needs the package's ``convert`` extra.
"""

import os
import sys

# The command does no linear algebra. Unless told otherwise, NumPy's BLAS
# then starts one thread instead of a pool per core, whose start-up on a busy
# machine costs a short conversion more than its own work.
if "numpy" not in sys.modules:
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from .command import main  # noqa: E402

__all__ = ["main"]
