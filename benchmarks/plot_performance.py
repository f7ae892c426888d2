"""Draws time per frame against frame size from bench_remosaic.py's --json
record: rgbir_remosaic, numpy.copy, the NumPy peer and rgbir_remosaic_into
on one and four threads, a panel per dtype, both axes logarithmic."""

import argparse
import json
import statistics
import sys
import textwrap
from pathlib import Path

# (label, table, name of the timed call in that table); {order} is filled in.
LINES = [
    ("rgbir_remosaic", "remosaic", "{order}"),
    ("numpy.copy", "remosaic", "copy"),
    ("NumPy peer", "peer", "peer {order}"),
    ("rgbir_remosaic_into, 1 thread", "threads", "{order} threads=1"),
    ("rgbir_remosaic_into, 4 threads", "threads", "{order} threads=4"),
]


def series(measurements, order="BGGI"):
    """{dtype: {label: [(megapixels, median ms), ...]}}, sorted by frame size;
    a line the record lacks (a build without rgbir_remosaic_into) is left out."""
    out = {}
    for record in measurements:
        width, height = (int(v) for v in record["frame"].split("x"))
        for label, table, name in LINES:
            seconds = record["seconds"].get(name.format(order=order))
            if record["table"] == table and seconds:
                point = (width * height / 1e6, statistics.median(seconds) * 1e3)
                out.setdefault(record["dtype"], {}).setdefault(label, []).append(point)
    for lines in out.values():
        for points in lines.values():
            points.sort()
    return out


def draw(lines_by_dtype, title, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    dtypes = sorted(lines_by_dtype, key=lambda name: int(name.removeprefix("uint")))
    figure, axes = plt.subplots(1, len(dtypes), figsize=(6 * len(dtypes), 4.8), squeeze=False)
    for ax, dtype in zip(axes[0], dtypes):
        for label, points in lines_by_dtype[dtype].items():
            ax.plot(*zip(*points), marker="o", label=label)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("frame size, megapixels")
        ax.set_ylabel("time per frame, ms (median)")
        ax.set_title(dtype)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize="small")
    figure.suptitle(textwrap.fill(title, 120), fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("record", type=Path, help="the JSON that bench_remosaic.py --json wrote")
    parser.add_argument("png", type=Path, help="the picture to write")
    parser.add_argument("--order", default="BGGI", help="the filter order whose lines are drawn (default BGGI)")
    args = parser.parse_args(argv)
    record = json.loads(args.record.read_text())
    lines = series(record["measurements"], args.order)
    if not lines:
        parser.error(f"{args.record} holds no measurements of order {args.order}")
    draw(lines, record["header"], args.png)
    print(f"plot -> {args.png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
