"""The files a run writes: checked before anything is written, written under
temporary names, and renamed all together once every one is complete.

Every OSError that leaves a staged block names the file or folder the user
asked for: the writers name the file they were writing when the error does
not (named_errors), and the staging maps a temporary name back to its final
one."""

from __future__ import annotations

import os
import re
import secrets
import signal
import threading
from collections.abc import Iterable, Iterator
from contextlib import contextmanager
from pathlib import Path

from .plan import UsageError, name_limits, unmakeable


def refuse_overwrites(outputs: Iterable[tuple[Path, Path]], force: bool) -> None:
    """outputs: (input, file it writes) pairs. UsageError when a name is too
    long to be made, when two inputs would write one file, when a file is a
    folder, or when it exists and force is not given."""
    owner: dict[Path, Path] = {}
    for source, path in outputs:
        problem = unmakeable(path)
        if problem is not None:
            raise UsageError(f"{path}: cannot be written: {problem}")
        if path in owner:
            raise UsageError(f"{owner[path]} and {source} would both write {path}")
        owner[path] = source
        try:
            is_dir, exists = path.is_dir(), path.exists()
        except OSError as error:
            raise UsageError(f"{path}: {error.strerror or error}") from None
        if is_dir:
            raise UsageError(f"{path} is a folder")
        if exists and not force:
            raise UsageError(f"{path} exists; use --force to overwrite it")


# numpy.ndarray.tofile's message for a short write, which carries no errno.
_SHORT_WRITE = re.compile(r"(\d+) requested and (\d+) written")


@contextmanager
def named_errors(path: str | os.PathLike[str]) -> Iterator[None]:
    """An OSError raised inside that names no file is made to name `path`
    (the file being written); a short write without an errno (what NumPy
    reports when the disk fills) says what it means."""
    try:
        yield
    except OSError as error:
        if error.errno is None and error.strerror is None:
            said = str(error)
            short = _SHORT_WRITE.search(said)
            error.strerror = f"only {short[2]} of {short[1]} bytes could be written (is the disk full?)" if short else said
        if error.filename is None:
            error.filename = os.fspath(path)
        raise


def _temporary_name(final: Path, tag: str) -> str:
    """`.<name>.<tag>.partial`, with the name cut short where the whole would
    not fit the folder's name or path limit: a final name that fits always
    has a temporary name that fits."""
    name_max, path_max = name_limits(final.parent)
    folder = os.fsencode(os.path.abspath(final.parent))
    budget = min(name_max, path_max - 1 - len(folder) - 1)
    name = os.fsencode(final.name)
    suffix = f".{tag}.partial".encode()
    if budget >= 1 + len(suffix) + 1:
        # Cut by bytes: a file name is bytes, so half a character is still a name.
        return os.fsdecode(b"." + name[: budget - 1 - len(suffix)] + suffix)
    return secrets.token_hex(budget)[:budget]


# Set while a commit renames, or a failed run removes what it wrote: an
# interrupt then lets that finish, so that a run is either wholly written
# or not at all, and a second Ctrl-C does not leave temporary files.
finishing = threading.Event()

# Set while the main thread hands work to a thread pool: an interrupt in the
# middle of that can leave a worker the pool does not know of, which no
# shutdown waits for and which writes after the clean-up. The interrupt is
# noted then (the command's handler appends its number) and raised again
# once the work is handed over.
deferring = threading.Event()
deferred: list[int] = []


@contextmanager
def interrupts_deferred() -> Iterator[None]:
    deferring.set()
    try:
        yield
    finally:
        deferring.clear()
        if deferred:
            signum = deferred[0]
            deferred.clear()
            signal.raise_signal(signum)


class Staging:
    """Temporary names for the outputs, renamed all together at the end."""

    def __init__(self) -> None:
        self._moves: list[tuple[Path, Path]] = []
        self._lock = threading.Lock()

    def temporary(self, final: Path) -> Path:
        path = final.with_name(_temporary_name(final, f"{os.getpid()}-{secrets.token_hex(4)}"))
        with self._lock:
            self._moves.append((path, final))
        return path

    def final_name(self, path: str | bytes | os.PathLike[str]) -> str | bytes | os.PathLike[str]:
        """The name a temporary file stands for, however the writer spelled
        it (relative or absolute); any other path unchanged."""
        try:
            given = os.path.abspath(os.fsdecode(path))
        except TypeError:
            return path
        with self._lock:
            for temporary, final in self._moves:
                if os.path.abspath(temporary) == given:
                    return str(final)
        return path

    def commit(self) -> None:
        with self._lock:
            finishing.set()
            try:
                for done, (path, final) in enumerate(self._moves):
                    try:
                        os.replace(path, final)
                    except OSError:
                        del self._moves[:done]  # in place now: not to be discarded
                        raise
                self._moves.clear()
            finally:
                finishing.clear()

    def discard(self) -> None:
        with self._lock:
            for path, _ in self._moves:
                try:
                    path.unlink(missing_ok=True)
                except OSError:
                    pass  # a folder that cannot be written had none made
            self._moves.clear()


def _missing_folders(out: Path) -> list[Path]:
    """The folders of `out` that do not exist yet, deepest first."""
    missing = []
    folder = out
    while not folder.exists() and folder != folder.parent:
        missing.append(folder)
        folder = folder.parent
    return missing


@contextmanager
def staged_outputs(out: Path) -> Iterator[Staging]:
    """Temporary names for files in the folder `out` (made if missing, with
    its parents), renamed when the block ends. When it fails they are
    removed, with every folder made for them, and an OSError names the file
    asked for, not its temporary name (`out` itself when it cannot be made)."""
    staging = Staging()
    made = _missing_folders(out)
    try:
        try:
            out.mkdir(parents=True, exist_ok=True)
        except OSError as error:
            error.filename = str(out)
            raise
        yield staging
        staging.commit()
    except BaseException as error:
        if isinstance(error, OSError) and error.filename is not None:
            error.filename = staging.final_name(error.filename)
        finishing.set()
        try:
            staging.discard()
            for folder in made:
                try:
                    folder.rmdir()  # only when empty: never what was there before
                except OSError:
                    break
        finally:
            finishing.clear()
        raise
