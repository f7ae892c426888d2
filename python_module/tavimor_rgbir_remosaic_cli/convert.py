"""rgbir-remosaic's conversion: raw files in, Bayer and IR planes out, frames
on several threads, each streamed through a reused workspace."""

from __future__ import annotations

import queue
import sys
import threading
from collections import deque
from concurrent.futures import Future, ThreadPoolExecutor
from contextlib import AbstractContextManager
from typing import Any

import numpy as np
import numpy.typing as npt

import tavimor_rgbir_remosaic as rr

from .arguments import PROG, package_version
from .output_files import Staging, interrupts_deferred, refuse_overwrites, staged_outputs
from .plan import Plan, Source
from .rawfile import FrameDecoder, FrameLayout, FrameReader, frame_memory, memory_text
from .writers import Rendering, Sink, open_sink, output_paths


def check_outputs(plan: Plan) -> None:
    refuse_overwrites(
        ((source.path, path) for source in plan.sources for kind in plan.kinds
         for path in output_paths(kind, plan.out, source.path.stem, source.count)),
        plan.force,
    )


def run(plan: Plan) -> list[str]:
    """Writes every output under a temporary name, then renames them all;
    on any failure the temporary files are removed. Returns the summary."""
    software = f"{PROG} {package_version()}" if "dng" in plan.kinds else PROG
    rendering = Rendering(plan.bits, plan.black_level, software)
    workspaces = _Workspaces(plan.layout)
    # One workspace is made before anything is read or any folder made, so
    # that a frame too large for memory is refused with nothing done.
    with _workspace_memory(plan, plan.sources[0]):
        workspaces.give_back(workspaces.take())
    with staged_outputs(plan.out) as staging:
        for source in plan.sources:
            with _workspace_memory(plan, source):
                _convert_file(plan, source, workspaces, staging, rendering)
    return summary(plan)


def _workspace_memory(plan: Plan, source: Source) -> AbstractContextManager[None]:
    """A MemoryError while converting `source` says what its frames need."""
    layout = plan.layout
    each = layout.decoder_bytes + layout.planes_bytes
    at_once = min(plan.threads, source.count)
    what = ("one frame's stored bytes, samples and planes" if at_once == 1 else
            f"{memory_text(each)} for each of the {at_once} converted at once; fewer --threads take less")
    return frame_memory(source.path, layout, each * at_once, what)


class Workspace:
    """What one frame in flight needs: its stored bytes, its samples and its planes."""

    def __init__(self, layout: FrameLayout) -> None:
        self.decoder = FrameDecoder(layout)
        self.bayer: npt.NDArray[Any] = np.empty((layout.height, layout.width), layout.dtype)
        self.ir: npt.NDArray[Any] = np.empty((layout.height // 2, layout.width // 2), layout.dtype)


def make_planes(plan: Plan, samples: npt.NDArray[Any], workspace: Workspace, threads: int) -> None:
    """The planes of one frame of samples, with the infrared taken out of the
    raw colour samples when --ir-gains asks (in the same pass over the frame),
    into the workspace's planes."""
    order = plan.given_order
    planes = (workspace.bayer, workspace.ir)
    correction = plan.ir_correction
    if correction is None:
        rr.rgbir_remosaic_into(samples, order, *planes, threads=threads)
    else:
        rr.rgbir_remosaic_corrected(samples, order, correction.gains, correction.black_level,
                                    correction.saturation, out=planes, threads=threads)


class _Workspaces:
    """Workspaces handed from frame to frame, made only when every one is in
    use: as many as frames are ever converted at once, whatever the file size."""

    def __init__(self, layout: FrameLayout) -> None:
        self._layout = layout
        self._free: queue.SimpleQueue[Workspace] = queue.SimpleQueue()

    def take(self) -> Workspace:
        try:
            return self._free.get_nowait()
        except queue.Empty:
            return Workspace(self._layout)

    def give_back(self, workspace: Workspace) -> None:
        self._free.put(workspace)


class _Turnstile:
    """Lets frames through one at a time in index order; once broken (a
    frame failed), every waiter gives up instead."""

    def __init__(self) -> None:
        self._next = 0
        self._broken = False
        self._turn = threading.Condition()
        self.failure: BaseException | None = None

    def wait(self, index: int) -> None:
        with self._turn:
            self._turn.wait_for(lambda: self._broken or self._next == index)
            if self._broken:
                raise _Abandoned

    def passed(self) -> None:
        with self._turn:
            self._next += 1
            self._turn.notify_all()

    def close(self, failure: BaseException | None = None) -> None:
        with self._turn:
            if failure is not None and self.failure is None and not isinstance(failure, _Abandoned):
                self.failure = failure
            self._broken = True
            self._turn.notify_all()


class _Abandoned(Exception):
    """A frame given up because an earlier one failed."""


def _convert_file(plan: Plan, source: Source, workspaces: _Workspaces, staging: Staging, rendering: Rendering) -> None:
    from tqdm import tqdm

    layout = plan.layout
    # Frames run side by side, one thread each; fewer frames than threads
    # share the threads out among their rows instead.
    frames_at_once = min(plan.threads, source.count)
    row_threads = plan.threads // frames_at_once
    reader = FrameReader(source.path, layout)
    sinks: list[Sink] = []
    pending: deque[Future[None]] = deque()
    turnstile = _Turnstile()
    pool = ThreadPoolExecutor(max_workers=frames_at_once)
    finished = False
    try:
        for kind in plan.kinds:
            sinks.append(open_sink(kind, staging, plan.out, source.path.stem, source.count,
                                   (layout.height, layout.width), layout.dtype, rendering, source.origin))
        anywhere = [sink for sink in sinks if not sink.in_order]
        in_order = [sink for sink in sinks if sink.in_order]

        # A frame's planes stay in its workspace until every output has
        # written them; stacked outputs take their turn in frame order.
        def one_frame(index: int) -> None:
            workspace = workspaces.take()
            try:
                reader.read_into(index, workspace.decoder.stored)
                make_planes(plan, workspace.decoder.decode(), workspace, row_threads)
                for sink in anywhere:
                    sink.write(index, workspace.bayer, workspace.ir)
                if in_order:
                    turnstile.wait(index)
                    for sink in in_order:
                        sink.write(index, workspace.bayer, workspace.ir)
                    turnstile.passed()
            except BaseException as error:
                turnstile.close(error)
                raise
            finally:
                workspaces.give_back(workspace)

        # Twice as many frames queued as run: a thread that finishes finds
        # the next frame waiting. The pool starts frames in order, so the one
        # whose turn it is always runs.
        window = 2 * frames_at_once
        submitted = 0
        with tqdm(total=source.count, unit="frame", desc=source.path.name,
                  disable=source.count < 2, file=sys.stderr) as bar:
            try:
                for index in range(source.count):
                    while submitted < min(source.count, index + window):
                        with interrupts_deferred():
                            pending.append(pool.submit(one_frame, submitted))
                        submitted += 1
                    try:
                        pending.popleft().result()
                    except _Abandoned:
                        raise turnstile.failure or RuntimeError("a frame was abandoned") from None
                    bar.update(1)
            except BaseException:
                bar.leave = False  # the bar is cleared: the run's one message takes its line
                raise
        finished = True
    finally:
        turnstile.close()
        for future in pending:
            future.cancel()
        pool.shutdown(wait=True)  # no frame may still be writing
        reader.close()
        # Every sink is closed; after a failure their own errors (a sink
        # that failed cannot finish its file) give way to the first one.
        failure: OSError | None = None
        for sink in sinks:
            try:
                sink.close()
            except OSError as error:
                failure = failure or error
        if failure is not None and finished:
            raise failure


def summary(plan: Plan) -> list[str]:
    lines = []
    for source in plan.sources:
        frames = f"{source.count} frame{'s' if source.count > 1 else ''}"
        paths = [p for kind in plan.kinds for p in output_paths(kind, plan.out, source.path.stem, source.count)]
        shown = ", ".join(str(p) for p in paths[:4]) + (f" and {len(paths) - 4} more" if len(paths) > 4 else "")
        lines.append(f"{source.path}: {frames} of {plan.layout.describe()}, order {plan.given_order.name} -> {shown}")
    return lines
