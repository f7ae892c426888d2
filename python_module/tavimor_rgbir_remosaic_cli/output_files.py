"""The files a run will write, checked before anything is written."""

from __future__ import annotations

from collections.abc import Iterable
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
