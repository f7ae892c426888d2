"""rgbir-remosaic: raw RGB-IR frames from files into Bayer and IR planes.

Run as ``rgbir-remosaic`` (installed with the package) or
``python -m tavimor_rgbir_remosaic_cli``; ``rgbir-remosaic --help`` shows
the arguments. The command needs the package's ``convert`` extra.

The modules: arguments (the command line), plan (the run's checked values),
one module per mode (convert, inspect_frames, calibrate), and what they
share: rawfile (reading frames), writers (the output formats) and
output_files (the overwrite check, temporary names and the renames).
"""

import codecs
import io
import os
import signal
import sys
import threading
from collections.abc import Iterator, Sequence
from contextlib import contextmanager

# The command does no linear algebra. Unless told otherwise, NumPy's BLAS
# then starts one thread instead of a pool per core, whose start-up on a busy
# machine costs a short conversion more than its own work.
if "numpy" not in sys.modules:
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from . import arguments, calibrate, convert, inspect_frames, output_files  # noqa: E402
from .arguments import PROG  # noqa: E402
from .plan import Mode, UsageError, plan_of  # noqa: E402
from .rawfile import FrameMemoryError  # noqa: E402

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


class Terminated(BaseException):
    """SIGTERM, raised in the main thread as Ctrl-C raises KeyboardInterrupt,
    so that a run stopped either way removes what it had written."""


def _say(message: str) -> None:
    """One line on stderr. A name's control characters (a newline in a file
    name) are escaped, so that a message stays one line."""
    shown = "".join(c if c.isprintable() or c == " " or 0xDC80 <= ord(c) <= 0xDCFF
                    else c.encode("unicode_escape").decode("ascii") for c in message)
    print(f"{PROG}: {shown}", file=sys.stderr)


_NAMES_ERRORS = "rgbir-remosaic-names"


def _names_as_stored(error: UnicodeError) -> tuple[str | bytes, int]:
    """An encoding error handler for the command's output: the bytes of a
    file name that are not text in the file system's encoding (which Python
    holds as surrogate escapes) come out as those bytes, so that a printed
    name is the file's; anything else the stream cannot encode is escaped."""
    if not isinstance(error, UnicodeEncodeError):
        raise error
    chunk = error.object[error.start:error.end]
    if all(0xDC80 <= ord(c) <= 0xDCFF for c in chunk):
        return bytes(ord(c) - 0xDC00 for c in chunk), error.end
    return chunk.encode("ascii", "backslashreplace").decode("ascii"), error.end


codecs.register_error(_NAMES_ERRORS, _names_as_stored)


def _writes_to_a_file(stream: io.TextIOWrapper) -> bool:
    try:
        stream.fileno()
    except (OSError, ValueError):
        return False
    return True


@contextmanager
def _command_streams() -> Iterator[None]:
    """stdout and stderr print any file name: as its bytes where they go to a
    file descriptor, escaped where they go to a text buffer (which expects
    text). Restored afterwards, for a caller that runs main() in its own
    process."""
    changed = []
    for stream in (sys.stdout, sys.stderr):
        if isinstance(stream, io.TextIOWrapper) and stream.errors != _NAMES_ERRORS:
            changed.append((stream, stream.errors))
            stream.reconfigure(errors=_NAMES_ERRORS if _writes_to_a_file(stream) else "backslashreplace")
    try:
        yield
    finally:
        for stream, errors in changed:
            stream.reconfigure(errors=errors)


def _interrupt(signum: int, frame: object) -> None:
    # An interrupt while the outputs are renamed lets the renames finish (the
    # run is then complete, and ends as it would have); one while a failed
    # run removes its files lets that finish (the run ends with its failure).
    if output_files.finishing.is_set():
        return
    if output_files.deferring.is_set():
        output_files.deferred.append(signum)
        return
    raise KeyboardInterrupt if signum == signal.SIGINT else Terminated


@contextmanager
def _interruptible() -> Iterator[None]:
    """Ctrl-C and SIGTERM raise in the main thread (the command's own
    handlers, restored afterwards); elsewhere signals are left alone."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    kept = {number: signal.getsignal(number) for number in (signal.SIGINT, signal.SIGTERM)}
    # Signals the caller chose to ignore stay ignored.
    for number, handler in kept.items():
        if handler is not signal.SIG_IGN:
            signal.signal(number, _interrupt)
    try:
        yield
    finally:
        for number, handler in kept.items():
            signal.signal(number, handler)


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
    except (KeyboardInterrupt, Terminated) as stop:
        _say("interrupted; nothing measured" if plan.mode is Mode.CALIBRATE
             else f"interrupted; nothing written to {plan.out}")
        return 130 if isinstance(stop, KeyboardInterrupt) else 128 + signal.SIGTERM
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        _say(f"error: {where}{error.strerror or error}")
        return 1
    except FrameMemoryError as error:
        _say(f"error: {error}")
        return 1
    for line in lines:
        print(line)
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    """Raw files in, planes out; or, with --calibrate, the infrared gains
    measured, or with --inspect, the filter order looked for. The exit status:
    0, 1 for a failure while running (such as a full disk, or not enough
    memory), 2 for a bad argument, 130 after Ctrl-C and 143 after SIGTERM."""
    with _command_streams(), _interruptible():
        try:
            return _run(argv)
        except UsageError as error:
            _say(f"error: {error}")
            return 2
        except (KeyboardInterrupt, Terminated) as stop:
            _say("interrupted before anything was written")
            return 130 if isinstance(stop, KeyboardInterrupt) else 128 + signal.SIGTERM
