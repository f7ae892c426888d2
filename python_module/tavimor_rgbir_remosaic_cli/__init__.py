"""rgbir-remosaic: raw RGB-IR frames from files into Bayer and IR planes.

Run as ``rgbir-remosaic`` (installed with the package) or
``python -m tavimor_rgbir_remosaic_cli``; ``rgbir-remosaic --help`` shows
the arguments. The command needs the package's ``convert`` extra.

The modules: arguments (the command line), plan (the run's checked values),
one module per mode (convert, inspect_frames, calibrate), and what they
share: rawfile (reading frames), writers (the output formats) and
output_files (the overwrite check, temporary names and the renames).
"""

import os
import sys
from collections.abc import Sequence

# The command does no linear algebra. Unless told otherwise, NumPy's BLAS
# then starts one thread instead of a pool per core, whose start-up on a busy
# machine costs a short conversion more than its own work.
if "numpy" not in sys.modules:
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from . import arguments, calibrate, convert, inspect_frames  # noqa: E402
from .arguments import PROG  # noqa: E402
from .plan import Mode, UsageError, plan_of  # noqa: E402

__all__ = ["main"]

EXTRA_MODULES = ("tifffile", "PIL", "tqdm")
INSTALL_EXTRA = "pip install 'tavimor-rgbir-remosaic[convert]'"


def missing_extra() -> str | None:
    """The first extra module that cannot be imported; found without importing
    it, since each costs start-up time that small conversions notice."""
    import importlib.util

    for name in EXTRA_MODULES:
        if name in sys.modules:
            if sys.modules[name] is None:
                return name
            continue
        try:
            if importlib.util.find_spec(name) is None:
                return name
        except (ImportError, ValueError):
            return name
    return None


def _run(argv: Sequence[str] | None) -> int:
    plan = plan_of(arguments.parse(argv))
    if plan.mode is not Mode.CALIBRATE:
        missing = missing_extra()
        if missing is not None:
            raise UsageError(f"the 'convert' extra is not installed (no module {missing}); run: {INSTALL_EXTRA}")
    if plan.mode is Mode.CONVERT:
        convert.check_outputs(plan)
    try:
        if plan.mode is Mode.INSPECT:
            return inspect_frames.run(plan)
        lines = calibrate.run(plan) if plan.mode is Mode.CALIBRATE else convert.run(plan)
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted; nothing written", file=sys.stderr)
        return 130
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        print(f"{PROG}: error: {where}{error.strerror or error}", file=sys.stderr)
        return 1
    for line in lines:
        print(line)
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    """Raw files in, planes out; or, with --calibrate, the infrared gains
    measured, or with --inspect, the filter order looked for. The exit status."""
    try:
        return _run(argv)
    except UsageError as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return 2
