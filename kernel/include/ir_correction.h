// The infrared correction's highlight rule: how much of the infrared is taken
// out of a colour sample near clipped ones. One place for its constants, read
// by the fused remosaic (remosaic_corrected_into) and by subtract_ir.
//
// Positions are raw positions (the fused remosaic: colour samples only, I
// samples never count and keep their values) or Bayer sites (subtract_ir:
// every site). A colour sample is clipped when C >= saturation. Its full
// amount is full = (K * max(4 IRi - 4 black, 0) + 2^13) >> 14, as
// ir_subtract.h rounds it, and its neutral amount the same with the smallest
// of the three gains, K0 = min(K_r, K_g, K_b).
//
// - Tiles: the plane is cut into fade_tile x fade_tile tiles from its (0, 0)
//   (partial tiles at the bottom and right hold the positions they have).
//   n = a tile's clipped colour samples; N = the sum of n over the 3 x 3
//   tiles around it, tile indices clamped into the grid.
// - Tile weights, 0 to 64, from N alone: with M = 9 x the colour positions
//   per tile (12 raw, 16 Bayer) and a fade from p0 to p1 per cent, n0 =
//   floor(M p0 / 100), n1 = floor(M p1 / 100), w = clamp(floor((64 (n1 - N)
//   + floor((n1 - n0) / 2)) / (n1 - n0)), 0, 64): wn by neutral_fade, we by
//   excess_fade.
// - Sample weights, 0 to 4096, bilinear between tile centres: on each axis a
//   position p takes fade_own_eighths[p % 4] eighths of its own tile and the
//   rest of the next tile toward its side (p % 4 of 0 or 1: the one before,
//   2 or 3: the one after; clamped into the grid). Wn from the wn, We from
//   the we, then We = min(We, Wn).
// - faded = (neutral * Wn + (full - neutral) * We + 2048) >> 12.
// - Unclipped: C' = max(black, C - faded). Clipped: C when faded is 0, else
//   max(black, saturation - faded, B), B the largest C' of the unclipped
//   colour positions among the 8 around it (positions clamped into the
//   plane; black if none).
//
// So where clipping is sparse a sample loses its own channel's full amount
// (where the window, 16 x 16 positions, holds no clipped colour sample, C' =
// max(black, C - full) exactly), the amount slides to the neutral one where
// clipping gets denser (an area clipped in every channel stays grey instead
// of turning green) and to nothing where the area is blown out (it stays
// white); the weights change by small steps from sample to sample, so the
// amount cannot switch on and off where clipping is patchy; and a clipped
// sample never falls below the brightest unclipped one beside it (a clipped
// R that leaks most would otherwise turn the area cyan).
#pragma once

#include <cstdint>

#include "ir_subtract.h"  // ir_subtract_levels

constexpr uint32_t fade_tile = 4;           // positions per tile side
constexpr uint32_t fade_tile_weight = 64;   // a tile's weight with nothing faded
constexpr uint32_t fade_sample_shift = 12;  // a sample's weight with nothing faded: 1 << 12
constexpr uint32_t fade_sample_weight = 1u << fade_sample_shift;
constexpr uint32_t fade_own_eighths[fade_tile] = {5, 7, 7, 5};
constexpr uint32_t raw_colour_per_tile = 12;    // 4 of a raw tile's 16 positions are I sites
constexpr uint32_t bayer_colour_per_tile = 16;
constexpr uint32_t fade_tiles_around = 9;       // N sums the 3 x 3 tiles around a tile
constexpr uint32_t fade_count_most = fade_tiles_around * bayer_colour_per_tile;

// A fade: the share of the neighbourhood's colour positions clipped where a
// weight starts to fall from 64 and where it reaches 0, in per cent.
struct fade_span {
    uint32_t from_percent, to_percent;
};
// Tuned on the project's scenes (benchmarks/ir_highlight_scenes.py): the
// excess of a channel's amount over the neutral one fades first, the
// neutral amount later.
constexpr fade_span excess_fade{10, 60};
constexpr fade_span neutral_fade{35, 100};

static_assert(fade_sample_weight == 8 * 8 * fade_tile_weight, "eighths of tile weights on two axes");

// remosaic_into of the raw frame with the infrared taken out of every colour
// sample first: each raw colour sample C (not the I samples) becomes C' by
// the rule above, with IRi the bilinear estimate at its own raw position
// from the frame's I samples (4 x IRi is the sum of the 2 or 4 I samples
// next to it, each counted so that there are four, the lattice clamped at
// the frame's edges; none when the frame holds no I sample) and K its
// channel's gain, on raw positions (I sites never count). The
// Bayer plane is then the remosaic of the corrected frame, exactly; the IR
// plane is the raw frame's, as remosaic_into makes it.
//
// Fused into the remosaic's row pass: each raw sample is read from memory
// once, the corrected rows live in a few cache-resident rows per band.
// Planes, threads and results as remosaic_into (beyond the planes a call
// takes O(width) scratch per thread); contract as remosaic_into and, for
// `levels`, as subtract_ir_into (gains at most ir_gain_fixed_max, black below
// saturation; a saturation above the sample maximum means none).
template <typename Sample>
int remosaic_corrected_into(const Sample* raw, uint32_t width, uint32_t height, Sample* bayer, Sample* ir,
                            int32_t order, const ir_subtract_levels& levels, uint32_t threads);

extern template int remosaic_corrected_into<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint8_t*,
                                                     int32_t, const ir_subtract_levels&, uint32_t);
extern template int remosaic_corrected_into<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*, uint16_t*,
                                                      int32_t, const ir_subtract_levels&, uint32_t);
