"""rgbir-remosaic: raw RGB-IR frames from files into Bayer and IR planes.

Run as ``rgbir-remosaic`` (installed with the package) or
``python -m tavimor_rgbir_remosaic_cli``; ``rgbir-remosaic --help`` shows
the arguments. The command needs the package's ``convert`` extra.
"""

from .command import main

__all__ = ["main"]
