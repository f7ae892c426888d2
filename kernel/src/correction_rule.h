// The infrared correction's rule for one sample (ir_correction.h), in
// scalar form: the one copy that the vector row loops' edges, the scalar
// references the kernel tests compare them with, the tile weights
// (highlight_fade.h) and the gain measurement read. Both corrections share
// it: the fused one on raw samples, subtract_ir on a Bayer plane.
#pragma once

#include <cstdint>

#include "ir_correction.h"
#include "ir_subtract.h"

namespace correction_rule {

// The full amount of a site: 4 x IRi's excess over black times the gain,
// rounded to nearest (at most 16383 x 4 x 65535 + 2^13, within 32 bits).
inline uint32_t full_amount(uint32_t ir4, uint32_t gain, uint32_t black) {
    constexpr unsigned shift = ir_gain_fraction_bits + 2;
    const uint32_t black4 = 4 * black;
    const uint32_t excess4 = ir4 > black4 ? ir4 - black4 : 0;
    return (gain * excess4 + (1u << (shift - 1))) >> shift;
}

// The amount of a sample from its full and neutral amounts and its sample
// weights (ir_correction.h), We already at most Wn: below 2^31, since
// full <= 262140 and the weights <= 4096.
inline uint32_t faded_amount(uint32_t full, uint32_t neutral, uint32_t wn, uint32_t we) {
    return (neutral * wn + (full - neutral) * we + (fade_sample_weight >> 1)) >> fade_sample_shift;
}

// C' from C and its (faded) amount before the floor: a clipped sample with
// an amount is corrected from the saturation level. The floor then raises a
// clipped sample to its brightest unclipped neighbour: max(C', B), which
// leaves C' where the amount is 0 (C' = C >= saturation > B).
inline uint32_t corrected_value(uint32_t c, uint32_t amount, uint32_t black, uint32_t saturation) {
    if (c >= saturation) {
        if (amount == 0) return c;
        return saturation > black + amount ? saturation - amount : black;
    }
    return c > black + amount ? c - amount : black;
}

// A fade's counts (n0, n1) for `colour_per_tile` colour positions per tile.
struct fade_counts {
    uint32_t from, to;
};

constexpr fade_counts fade_counts_of(uint32_t colour_per_tile, fade_span fade) {
    return {fade_tiles_around * colour_per_tile * fade.from_percent / 100,
            fade_tiles_around * colour_per_tile * fade.to_percent / 100};
}

// A tile's weight, 0 to 64, for a neighbourhood count N.
constexpr uint32_t tile_weight(uint32_t count, fade_counts fade) {
    if (fade.to <= fade.from) return count < fade.to ? fade_tile_weight : 0;
    if (count <= fade.from) return fade_tile_weight;
    if (count >= fade.to) return 0;
    const uint32_t span = fade.to - fade.from;
    return (fade_tile_weight * (fade.to - count) + span / 2) / span;
}

static_assert(tile_weight(0, fade_counts_of(raw_colour_per_tile, excess_fade)) == fade_tile_weight &&
                  tile_weight(0, fade_counts_of(bayer_colour_per_tile, excess_fade)) == fade_tile_weight,
              "nothing clipped around a tile takes the whole amount");

// The two lattice indices (equal on a lattice point) around position p of
// the lattice (p - offset) / 2, clamped to [0, count), count >= 1: where a
// Bayer-plane site's estimate reads the IR plane.
struct lattice_pair {
    uint32_t first, second;
};

inline lattice_pair lattice_around(uint32_t p, uint32_t offset, uint32_t count) {
    const int64_t d = int64_t{p} - offset;
    const int64_t first = (d - (d < 0 ? 1 : 0)) / 2;  // floor(d / 2)
    const int64_t second = first + (d & 1);
    const int64_t last = int64_t{count} - 1;
    auto clamp = [last](int64_t v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > last ? last : v)); };
    return {clamp(first), clamp(second)};
}

}  // namespace correction_rule
