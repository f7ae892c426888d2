"""The files a run writes: checked before anything is written, written under
temporary names, and renamed all together once every one is complete."""

from __future__ import annotations

import os
import secrets
import threading
from collections.abc import Iterable, Iterator
from contextlib import contextmanager
from pathlib import Path

from .plan import UsageError


def refuse_overwrites(outputs: Iterable[tuple[Path, Path]], force: bool) -> None:
    """outputs: (input, file it writes) pairs. UsageError when two inputs
    would write one file, when a file is a folder, or when it exists and
    force is not given."""
    owner: dict[Path, Path] = {}
    for source, path in outputs:
        if path in owner:
            raise UsageError(f"{owner[path]} and {source} would both write {path}")
        owner[path] = source
        if path.is_dir():
            raise UsageError(f"{path} is a folder")
        if path.exists() and not force:
            raise UsageError(f"{path} exists; use --force to overwrite it")


class Staging:
    """Temporary names for the outputs, renamed all together at the end."""

    def __init__(self) -> None:
        self._moves: list[tuple[Path, Path]] = []
        self._lock = threading.Lock()

    def temporary(self, final: Path) -> Path:
        path = final.with_name(f".{final.name}.{os.getpid()}-{secrets.token_hex(4)}.partial")
        with self._lock:
            self._moves.append((path, final))
        return path

    def final_name(self, path: str | os.PathLike[str]) -> str | os.PathLike[str]:
        """The name a temporary file stands for (any other path unchanged)."""
        with self._lock:
            for temporary, final in self._moves:
                if os.fspath(temporary) == os.fspath(path):
                    return str(final)
        return path

    def commit(self) -> None:
        with self._lock:
            for path, final in self._moves:
                os.replace(path, final)
            self._moves.clear()

    def discard(self) -> None:
        with self._lock:
            for path, _ in self._moves:
                path.unlink(missing_ok=True)
            self._moves.clear()


@contextmanager
def staged_outputs(out: Path) -> Iterator[Staging]:
    """Temporary names for files in the folder `out` (made if missing),
    renamed when the block ends. When it fails they are removed, with the
    folder if it was made for them, and an OSError names the file asked
    for, not its temporary name."""
    staging = Staging()
    made_out = not out.exists()
    try:
        out.mkdir(parents=True, exist_ok=True)
        yield staging
        staging.commit()
    except BaseException as error:
        if isinstance(error, OSError) and error.filename is not None:
            error.filename = staging.final_name(error.filename)
        staging.discard()
        if made_out and out.is_dir() and not any(out.iterdir()):
            out.rmdir()
        raise
