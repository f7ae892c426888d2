// The highlight rule (ir_correction.h) read directly from its definition,
// for the kernel tests: over a plane of positions, each a colour one or not
// with its value, 4 IRi and gain, in 64-bit integers, tile by tile and
// sample by sample without the kernel's tables, caches or spans.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ir_correction.h"

// Computes corrected colour values for a whole plane, keeping each intermediate stage for
// comparison. Clipped samples are counted per 4 x 4 tile, the counts of a tile's neighbourhood
// become fade weights, and these are interpolated to samples. The weights scale the infrared
// amount taken from each colour sample, and a last pass lifts clipped samples to their brightest
// unclipped neighbour. Positions are row-major throughout.
struct highlight_site {
    bool colour;
    int64_t c, ir4, gain;
};

struct highlight_result {
    std::vector<int64_t> wn, we;  // the sample weights
    std::vector<int64_t> whole;   // C' with every sample's full amount, no fade, no floor
    std::vector<int64_t> faded;   // C' before the floor
    std::vector<int64_t> floored; // C'
};

// Needs width * height sites and both extents at least 1, since the clamps below assume a last
// tile, row and column.
inline highlight_result highlight_model(const std::vector<highlight_site>& sites, int64_t width, int64_t height,
                                        int64_t colour_per_tile, int64_t neutral_gain, int64_t black,
                                        int64_t saturation) {
    const size_t count = sites.size();
    auto clamp = [](int64_t v, int64_t last) { return v < 0 ? 0 : (v > last ? last : v); };
    // The gain has 14 fraction bits and also absorbs the factor 4 of ir4. With ir4 = 400, black =
    // 16 and gain = 4096, the amount is (4096 * 336 + 8192) >> 14 = 84, which is 100 - 16.
    auto amount_of = [&](int64_t ir4, int64_t gain) {
        return (gain * std::max<int64_t>(ir4 - 4 * black, 0) + (1 << 13)) >> 14;
    };
    // A clipped sample is corrected from the saturation level, not from its own value, unless the
    // amount is zero. With saturation 1000, c = 1023 stays 1023 for amount 0 but gives 999 for
    // amount 1.
    auto value = [&](int64_t c, int64_t amount) {
        if (c < saturation) return std::max(black, c - amount);
        return amount == 0 ? c : std::max(black, saturation - amount);
    };
    auto clipped = [&](size_t i) { return sites[i].colour && sites[i].c >= saturation; };
    // Rounded up, so that a partial tile at the right or bottom edge is counted too.
    const int64_t tiles_x = (width + 3) / 4, tiles_y = (height + 3) / 4;
    std::vector<int64_t> n(size_t(tiles_x * tiles_y), 0);
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) n[size_t((y / 4) * tiles_x + x / 4)] += clipped(size_t(y * width + x));
    // Each tile's weight for each fade, from its neighbourhood's count.
    auto tile_weights = [&](fade_span fade) {
        // The colour samples in 3 x 3 tiles. It stays the same at the edges, where clamping counts
        // the edge tiles again in place of missing neighbours.
        const int64_t capacity = 9 * colour_per_tile;
        const int64_t n0 = capacity * fade.from_percent / 100, n1 = capacity * fade.to_percent / 100;
        std::vector<int64_t> weights(n.size());
        for (int64_t a = 0; a < tiles_y; ++a) {
            for (int64_t b = 0; b < tiles_x; ++b) {
                int64_t sum = 0;
                for (int64_t da = -1; da <= 1; ++da)
                    for (int64_t db = -1; db <= 1; ++db)
                        sum += n[size_t(clamp(a + da, tiles_y - 1) * tiles_x + clamp(b + db, tiles_x - 1))];
                int64_t w;
                // A fade of no width is a step, which also keeps the division below from dividing
                // by zero.
                if (n1 <= n0) {
                    w = sum < n1 ? 64 : 0;
                } else {
                    // Falls linearly from 64 at n0 to 0 at n1, rounded to nearest. With n0 = 18,
                    // n1 = 36 and sum = 27 it is (576 + 9) / 18 = 32. Sums outside the range are
                    // clamped afterwards.
                    const int64_t numerator = 64 * (n1 - sum) + (n1 - n0) / 2;
                    w = numerator >= 0 ? numerator / (n1 - n0) : -((-numerator + (n1 - n0) - 1) / (n1 - n0));
                    w = clamp(w, 64);
                }
                weights[size_t(a * tiles_x + b)] = w;
            }
        }
        return weights;
    };
    const std::vector<int64_t> neutral_tiles = tile_weights(neutral_fade), excess_tiles = tile_weights(excess_fade);
    // The own tile's share by position in the tile, in eighths; the nearer neighbouring tile gets
    // the rest. At a tile corner the four products are 25, 15, 15 and 9, which add up to 64, so a
    // sample weight reaches at most 64 * 64 = 4096.
    const int64_t eighths[4] = {5, 7, 7, 5};
    auto sample_weight = [&](int64_t y, int64_t x, const std::vector<int64_t>& tile) {
        const int64_t ty = y / 4, tx = x / 4;
        const int64_t oy = clamp(y % 4 < 2 ? ty - 1 : ty + 1, tiles_y - 1);
        const int64_t ox = clamp(x % 4 < 2 ? tx - 1 : tx + 1, tiles_x - 1);
        const int64_t ey = eighths[y % 4], ex = eighths[x % 4];
        auto w = [&](int64_t a, int64_t b) { return tile[size_t(a * tiles_x + b)]; };
        return ey * ex * w(ty, tx) + ey * (8 - ex) * w(ty, ox) + (8 - ey) * ex * w(oy, tx) +
               (8 - ey) * (8 - ex) * w(oy, ox);
    };
    highlight_result r{std::vector<int64_t>(count), std::vector<int64_t>(count), std::vector<int64_t>(count),
                       std::vector<int64_t>(count), std::vector<int64_t>(count)};
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const size_t i = size_t(y * width + x);
            const highlight_site& s = sites[i];
            r.wn[i] = sample_weight(y, x, neutral_tiles);
            // Keeping we at or below wn makes the faded amount below a mix of zero, neutral and
            // full, so it cannot turn negative even where full is less than neutral.
            r.we[i] = std::min(r.wn[i], sample_weight(y, x, excess_tiles));
            if (!s.colour) {
                r.whole[i] = r.faded[i] = s.c;
                continue;
            }
            const int64_t full = amount_of(s.ir4, s.gain), neutral = amount_of(s.ir4, neutral_gain);
            // The shift by 12 undoes the weights' scale of 4096: two full weights give exactly the
            // full amount, two zero weights give 0.
            const int64_t faded = (neutral * r.wn[i] + (full - neutral) * r.we[i] + 2048) >> 12;
            r.whole[i] = value(s.c, full);
            r.faded[i] = value(s.c, faded);
        }
    }
    // The floor pass reads only the faded values and writes only this copy, so the order of the
    // samples does not matter.
    r.floored = r.faded;
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const size_t i = size_t(y * width + x);
            if (!clipped(i)) continue;
            int64_t brightest = black;
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    if (dy == 0 && dx == 0) continue;
                    // At the plane's edge the clamp can lead back to the sample itself, which the
                    // test below skips because it is clipped.
                    const size_t j = size_t(clamp(y + dy, height - 1) * width + clamp(x + dx, width - 1));
                    if (sites[j].colour && !clipped(j)) brightest = std::max(brightest, r.faded[j]);
                }
            }
            // Corrected from the saturation level unless nothing is taken.
            if (r.faded[i] != sites[i].c) r.floored[i] = std::max(r.faded[i], brightest);
        }
    }
    return r;
}
