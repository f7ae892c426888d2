"""The infrared correction and its highlight rules, written again in NumPy.

Every colour sample C loses the infrared its channel sees, K/4096 x (IRi -
black) rounded to nearest, with IRi the mean of the IR samples around it
(4 IRi an exact sum of four lattice samples, edges clamped).

corrected_raw and subtract_ir_reference are what the module computes: the
tile-fade rule (further below; kernel/include/ir_correction.h). The earlier
3 x 3 rule, which the module followed before it, stays here as
corrected_raw_3x3 and subtract_ir_3x3_reference for the highlight
comparisons (benchmarks/ir_highlight_scenes.py). Near clipped samples it
fades the amount with the number c of clipped colour samples in the 3 x 3
window around the sample (positions clamped into the frame):

    full   = (K max(4 IRi - 4 black, 0) + 2^13) >> 14
    w4     = clamp(FADE_START - FADE_SLOPE c, 0, 4), at most CLIPPED_MOST for C >= saturation
    amount = (full w4 + 2) >> 2
    C'     = max(black, C - amount)           for C < saturation,
    C'     = C if amount == 0 else max(black, saturation - amount)  otherwise.

A clipped sample is thus corrected from the saturation level, as if it had
just reached it, with at most 3/4 of its amount (its leak-free value lies
between saturation - full and saturation); where most of the window is
clipped (a blown lamp or window) nothing is taken, which keeps it white.

The corrected_raw forms work on a raw frame before the remosaic (raw colour
sites, IR from the frame's own IR lattice, every IR site of it); the
subtract_ir forms on a Bayer plane after it (every site a colour site, IR
from the IR plane).
"""

import numpy as np
import tavimor_rgbir_remosaic as rr

# The fade, w4 = clamp(FADE_START - FADE_SLOPE c, 0, 4), tuned on the
# project's scenes (benchmarks/ir_highlight_study.py). Raw frame: a B or R
# site sees 5 colour sites in its window, a G site 7, so a fully clipped area
# (c = 5 or 7) keeps its values; where only R and B clip (c <= 2) every
# sample keeps at least 3/4 of its amount.
FADE_START_RAW = 5
FADE_SLOPE_RAW = 1
# Bayer plane: every site is a colour site; all R and B clipped gives c = 4
# at G sites (full) and 5 at B and R (3/4), a fully clipped area c = 9 (none).
FADE_START_BAYER = 8
FADE_SLOPE_BAYER = 1
# The most quarters of its amount a clipped sample takes, on both.
CLIPPED_MOST = 3

GAIN_FRACTION_BITS = 12
AMOUNT_SHIFT = GAIN_FRACTION_BITS + 2  # K x (4 IRi): 12 fraction bits and the 4


def fixed_point_gains(gains):
    """(K_r, K_g, K_b) of gains (k_r, k_g, k_b) or an IrGains, as the kernel
    rounds them: K = floor(k 4096 + 1/2)."""
    if hasattr(gains, "sites"):
        gains = (gains.r, gains.g, gains.b)
    return tuple(int(np.floor(float(k) * (1 << GAIN_FRACTION_BITS) + 0.5)) for k in gains)


def saturation_level(dtype, saturation):
    """None is the dtype's maximum; a level above it clips nothing."""
    top = int(np.iinfo(dtype).max)
    return top if saturation is None else min(int(saturation), top + 1)


def lattice_around(count, offset, lattice):
    """For positions 0..count-1 on the lattice (p - offset) / 2: the lattice
    indices below and above (equal on a lattice point), clamped to [0, lattice)."""
    d = np.arange(count) - offset
    first = d // 2
    second = first + (d & 1)
    return np.clip(first, 0, lattice - 1), np.clip(second, 0, lattice - 1)


def four_ir(ir, rows, row_offset, cols, col_offset):
    """4 IRi at `rows` x `cols` positions from an IR lattice whose point (a, b)
    lies at position (row_offset + 2a, col_offset + 2b)."""
    up, down = lattice_around(rows, row_offset, ir.shape[0])
    left, right = lattice_around(cols, col_offset, ir.shape[1])
    i = ir.astype(np.int64)
    return i[up][:, left] + i[up][:, right] + i[down][:, left] + i[down][:, right]


def clip_count(clipped):
    """Per position, the clipped positions among the 3 x 3 around it, each
    clamped into the frame (a clamped position counts again)."""
    padded = np.pad(clipped.astype(np.int64), 1, mode="edge")
    height, width = clipped.shape
    return sum(padded[dy : dy + height, dx : dx + width] for dy in range(3) for dx in range(3))


def faded_correction(c, ir4, gain, clip_count_, saturation, black, fade_start, fade_slope):
    """C' of every sample (int64) from its 4 IRi, fixed-point gain and window's clip count."""
    full = (gain * np.maximum(ir4 - 4 * black, 0) + (1 << (AMOUNT_SHIFT - 1))) >> AMOUNT_SHIFT
    w4 = np.clip(fade_start - fade_slope * clip_count_, 0, np.where(c < saturation, 4, CLIPPED_MOST))
    amount = (full * w4 + 2) >> 2
    unclipped = np.maximum(black, c - amount)
    clipped = np.where(amount == 0, c, np.maximum(black, saturation - amount))
    return np.where(c < saturation, unclipped, clipped)


def raw_sites(img, rgbir_mode, gains, black_level=0, saturation=None):
    """What the correction of a raw frame works from: its samples (int64),
    their 4 IRi, their fixed-point gains, which are colour sites, and the
    saturation level."""
    height, width = img.shape
    geometry = rr.order_geometry(rgbir_mode)
    tile = np.array([list(row) for row in rr.order_tile(rgbir_mode).split("_")])
    layout = tile[np.ix_(np.arange(height) % 4, np.arange(width) % 4)]
    c = img.astype(np.int64)
    ir_lattice = c[geometry.ir_row :: 2, geometry.ir_col :: 2]
    if ir_lattice.size == 0:
        ir4 = np.full(c.shape, 4 * int(black_level), np.int64)
    else:
        ir4 = four_ir(ir_lattice, height, geometry.ir_row, width, geometry.ir_col)
    k_r, k_g, k_b = fixed_point_gains(gains)
    gain = np.select([layout == "R", layout == "G", layout == "B"], [k_r, k_g, k_b], 0)
    return c, ir4, gain, layout != "I", saturation_level(img.dtype, saturation)


def corrected_raw_3x3(img, rgbir_mode, gains, black_level=0, saturation=None):
    """The raw frame with the infrared taken out of its colour samples by the
    3 x 3 rule, IR samples unchanged."""
    c, ir4, gain, colour, sat = raw_sites(img, rgbir_mode, gains, black_level, saturation)
    count = clip_count(colour & (c >= sat))
    corrected = faded_correction(c, ir4, gain, count, sat, int(black_level), FADE_START_RAW, FADE_SLOPE_RAW)
    return np.where(colour, corrected, c).astype(img.dtype)


def bayer_sites(bayer, ir, rgbir_mode, gains, black_level=0, saturation=None):
    """The same for a Bayer plane: samples, 4 IRi, gains and the saturation level."""
    height, width = bayer.shape
    geometry = rr.order_geometry(rgbir_mode)
    c = bayer.astype(np.int64)
    if height // 2 == 0 or width // 2 == 0:
        ir4 = np.full(c.shape, 4 * int(black_level), np.int64)
    else:
        ir4 = four_ir(ir, height, geometry.row_shift + geometry.ir_row, width, geometry.col_shift + geometry.ir_col)
    k_r, k_g, k_b = fixed_point_gains(gains)
    gain = np.empty(c.shape, np.int64)
    gain[0::2, 0::2], gain[0::2, 1::2], gain[1::2, 0::2], gain[1::2, 1::2] = k_b, k_g, k_g, k_r
    return c, ir4, gain, saturation_level(bayer.dtype, saturation)


def subtract_ir_3x3_reference(bayer, ir, rgbir_mode, gains, black_level=0, saturation=None):
    """The Bayer plane (B G / G R) with the infrared taken out of every site by
    the 3 x 3 rule, IRi from the IR plane at the site's raw position."""
    c, ir4, gain, sat = bayer_sites(bayer, ir, rgbir_mode, gains, black_level, saturation)
    count = clip_count(c >= sat)
    corrected = faded_correction(c, ir4, gain, count, sat, int(black_level), FADE_START_BAYER, FADE_SLOPE_BAYER)
    return corrected.astype(bayer.dtype)


# The tile-fade highlight rule, the module's (docs/infrared.md, "Highlights";
# kernel/include/ir_correction.h). Every colour sample's
# amount fades with the share of clipped colour samples among the 4 x 4 tiles
# around it, taken between tile centres so that it changes smoothly and cannot
# switch on and off from one sample to the next where clipping is patchy: its
# own channel's full amount where clipping is sparse (so that where nothing is
# clipped nearby it is today's plain formula), sliding to the neutral amount
# (that of the smallest gain, the same for every channel, so that an area
# clipped in every channel stays grey instead of turning green) and then to
# nothing where the area is blown out (which stays white). A clipped sample is
# corrected from the saturation level and never falls below the brightest
# corrected unclipped sample around it, so that a channel that clipped cannot
# end below the ones that did not (the cyan patches).
TILE = 4  # positions per tile side, tiles aligned to the frame's (0, 0)
TILE_RADIUS = 1  # a tile's neighbourhood: (2 TILE_RADIUS + 1)^2 tiles
# Per cent of the neighbourhood's colour positions clipped where a weight
# starts to fall from 64 and where it reaches 0 (colour positions: 12 per raw
# tile, whose 4 I sites never count; 16 per Bayer tile). The excess (own
# channel's amount over the neutral one) fades first, the neutral amount later.
EXCESS_FADE = (10, 60)
NEUTRAL_FADE = (35, 100)
TILE_WEIGHT_ONE = 64
RAW_COLOUR_PER_TILE = 12
BAYER_COLOUR_PER_TILE = 16
# Eighths of the own tile's weight by position in the tile on each axis (the
# rest goes to the next tile toward that side): bilinear between tile centres.
OWN_EIGHTHS = (5, 7, 7, 5)


def fade_thresholds(colour_per_tile, fade, radius=TILE_RADIUS):
    """(n0, n1): the neighbourhood clip counts where a fade (from, to per cent)
    starts and ends, floor(capacity x per cent / 100) with capacity
    (2 radius + 1)^2 x colour_per_tile."""
    capacity = (2 * radius + 1) ** 2 * colour_per_tile
    return capacity * fade[0] // 100, capacity * fade[1] // 100


def tile_sums(values, radius):
    """Per 4 x 4 tile, the sum of `values` over the (2 radius + 1)^2 tiles
    around it (tile indices clamped into the grid, an edge tile counted again;
    a partial tile at the bottom or right edge sums the positions it has)."""
    height, width = values.shape
    rows, cols = -(-height // TILE), -(-width // TILE)
    padded = np.zeros((rows * TILE, cols * TILE), np.int64)
    padded[:height, :width] = values
    per_tile = padded.reshape(rows, TILE, cols, TILE).sum(axis=(1, 3))
    around = np.pad(per_tile, radius, mode="edge")
    return sum(around[dy : dy + rows, dx : dx + cols]
               for dy in range(2 * radius + 1) for dx in range(2 * radius + 1))


def tile_weights(count, n0, n1):
    """A tile's weight 0..64 from its neighbourhood's clip count N: 64 up to
    n0, 0 from n1, between them floor((64 (n1 - N) + (n1 - n0) // 2) / (n1 - n0))."""
    if n1 <= n0:
        return np.where(count < n1, TILE_WEIGHT_ONE, 0)
    return np.clip((TILE_WEIGHT_ONE * (n1 - count) + (n1 - n0) // 2) // (n1 - n0), 0, TILE_WEIGHT_ONE)


def sample_weights(weights, height, width):
    """Per position, its weight 0..4096: on each axis OWN_EIGHTHS of its own
    tile and the rest of the next tile toward the position's side (positions
    0 and 1 of a tile: the one before, 2 and 3: the one after; clamped into
    the grid), the products of the two axes' eighths summed over the 2 x 2."""
    def axis(count, tiles):
        p = np.arange(count)
        own = p // TILE
        other = np.clip(np.where(p % TILE < TILE // 2, own - 1, own + 1), 0, tiles - 1)
        eighths = np.array(OWN_EIGHTHS)[p % TILE]
        return own, other, eighths, 8 - eighths

    ry, oy, ey, fy = axis(height, weights.shape[0])
    rx, ox, ex, fx = axis(width, weights.shape[1])
    w = weights.astype(np.int64)
    return (np.outer(ey, ex) * w[np.ix_(ry, rx)] + np.outer(ey, fx) * w[np.ix_(ry, ox)]
            + np.outer(fy, ex) * w[np.ix_(oy, rx)] + np.outer(fy, fx) * w[np.ix_(oy, ox)])


def neighbourhood_max(values, eligible, fill):
    """Per position, the largest of `values` at the eligible positions of the
    3 x 3 around it, itself left out (positions clamped into the frame, so at
    an edge a clamped copy of the position itself can count), or `fill` if none."""
    v = np.pad(np.where(eligible, values, fill), 1, mode="edge")
    height, width = values.shape
    return np.max([v[dy : dy + height, dx : dx + width]
                   for dy in range(3) for dx in range(3) if (dy, dx) != (1, 1)], axis=0)


def tile_fade_correction(c, ir4, gain, neutral_gain, colour, saturation, black, colour_per_tile,
                         radius=TILE_RADIUS, excess_fade=EXCESS_FADE, neutral_fade=NEUTRAL_FADE):
    """C' of every position by the tile-fade rule (int64); `colour` marks the
    colour positions (the others are returned unchanged and never count),
    `neutral_gain` is the smallest of the three fixed-point gains."""
    def amount(k):
        return (k * np.maximum(ir4 - 4 * black, 0) + (1 << (AMOUNT_SHIFT - 1))) >> AMOUNT_SHIFT

    clipped = colour & (c >= saturation)
    full, neutral = amount(gain), amount(neutral_gain)
    count = tile_sums(clipped, radius)
    weights = [sample_weights(tile_weights(count, *fade_thresholds(colour_per_tile, fade, radius)), *c.shape)
               for fade in (neutral_fade, excess_fade)]
    neutral_weight, excess_weight = weights[0], np.minimum(weights[0], weights[1])
    faded = (neutral * neutral_weight + (full - neutral) * excess_weight + 2048) >> 12
    unclipped = np.maximum(black, c - faded)
    brightest = neighbourhood_max(unclipped, colour & ~clipped, black)
    from_saturation = np.maximum(np.maximum(black, saturation - faded), brightest)
    corrected = np.where(clipped, np.where(faded == 0, c, from_saturation), unclipped)
    return np.where(colour, corrected, c)


def corrected_raw_tile_fade(img, rgbir_mode, gains, black_level=0, saturation=None, **fade):
    """corrected_raw by the tile-fade rule: the raw frame with the infrared
    taken out of its colour samples, I samples unchanged."""
    c, ir4, gain, colour, sat = raw_sites(img, rgbir_mode, gains, black_level, saturation)
    corrected = tile_fade_correction(c, ir4, gain, min(fixed_point_gains(gains)), colour, sat, int(black_level),
                                     RAW_COLOUR_PER_TILE, **fade)
    return corrected.astype(img.dtype)


def subtract_ir_tile_fade_reference(bayer, ir, rgbir_mode, gains, black_level=0, saturation=None, **fade):
    """subtract_ir_reference by the tile-fade rule, on every Bayer site."""
    c, ir4, gain, sat = bayer_sites(bayer, ir, rgbir_mode, gains, black_level, saturation)
    colour = np.ones(c.shape, bool)
    corrected = tile_fade_correction(c, ir4, gain, min(fixed_point_gains(gains)), colour, sat, int(black_level),
                                     BAYER_COLOUR_PER_TILE, **fade)
    return corrected.astype(bayer.dtype)


def corrected_raw(img, rgbir_mode, gains, black_level=0, saturation=None):
    """rgbir_remosaic_corrected's raw frame: the infrared taken out of its
    colour samples by the tile-fade rule, I samples unchanged; rgbir_remosaic
    of it is the corrected Bayer plane."""
    return corrected_raw_tile_fade(img, rgbir_mode, gains, black_level, saturation)


def subtract_ir_reference(bayer, ir, rgbir_mode, gains, black_level=0, saturation=None):
    """subtract_ir's result: the Bayer plane (B G / G R) with the infrared
    taken out of every site by the tile-fade rule, IRi from the IR plane at
    the site's raw position."""
    return subtract_ir_tile_fade_reference(bayer, ir, rgbir_mode, gains, black_level, saturation)
