"""Frames of a given shape and dtype in the memory layouts callers hand in."""

import numpy as np


def _misaligned(values):
    """The same values, starting one byte past an aligned address."""
    raw = np.zeros(values.nbytes + values.itemsize, dtype=np.uint8)
    view = raw[1 : 1 + values.nbytes].view(values.dtype).reshape(values.shape)
    view[...] = values
    return view


# Each builds a frame of `shape` holding `values` (a dense array of that
# shape) laid out its own way, and returns (frame, base), base being the
# array that owns the memory.
LAYOUTS = {
    "dense": lambda v: v.copy(),
    "read-only": lambda v: _read_only(v.copy()),
    "fortran": lambda v: np.asfortranarray(v),
    "transposed": lambda v: np.ascontiguousarray(v.T).T,
    "stepped": lambda v: _stepped(v),
    "negative strides": lambda v: np.ascontiguousarray(v[::-1, ::-1])[::-1, ::-1],
    "misaligned": _misaligned,
}


def _read_only(a):
    a.flags.writeable = False
    return a


def _stepped(v):
    big = np.zeros((2 * v.shape[0] + 1, 3 * v.shape[1] + 1), dtype=v.dtype)
    big[1::2, 2::3][: v.shape[0], : v.shape[1]] = v
    return big[1::2, 2::3][: v.shape[0], : v.shape[1]]


def owner(a):
    """The array whose memory `a` views."""
    while isinstance(a.base, np.ndarray):
        a = a.base
    return a
