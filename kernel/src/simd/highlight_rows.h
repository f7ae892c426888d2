// The highlight rule's vector forms (ir_correction.h), shared by both
// corrections: the faded value of a block of samples, one 32-bit lane per
// sample (the products of amounts and weights need 31 bits), and the floor
// that raises a row's clipped samples to their brightest unclipped
// neighbour. Compiled once per vector path, over the ops layer (ops.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include <algorithm>
#include <type_traits>

#include "correction_rule.h"
#include "highlight_fade.h"
#include "ir_correction.h"
#include "simd/ops.h"

namespace highlight_rows {
inline namespace REMOSAIC_PATH_NAMESPACE {

#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

using simd_ops::lane_max;
using simd_ops::load;
using simd_ops::store;

// Lane i of V all ones where i + offset is odd, 0 elsewhere: a column
// parity pattern, loaded from a table rather than built lane by lane.
template <typename V>
inline V odd_lanes(uint32_t offset) {
    using Lane = simd_ops::lane_of<V>;
    constexpr unsigned lanes = simd_ops::lanes_in<V>;
    struct table {
        Lane v[2 * lanes];
        constexpr table() : v{} {
            for (unsigned i = 0; i < 2 * lanes; ++i) v[i] = (i & 1) ? static_cast<Lane>(~Lane{0}) : Lane{0};
        }
    };
    static constexpr table pattern{};
    return load<V>(pattern.v + (offset & 1));
}

// The sample weights Wn and We (at most Wn) of the columns of tiles [first,
// last] of a row into fade_window's neutral_weights and excess_weights:
// column p of tile t takes 5, 7, 7 and 5 eighths of tile t's weight mixed
// over the two tile rows, and 3 and 1 of the tile before's (p 0, 1) or 1
// and 3 of the one after's (p 2, 3). The tile weights come by column, so
// the tiles either side are the columns fade_tile before and after; in
// vectors of 16-bit lanes (every weight is at most 4096).
template <typename Target>
inline void column_weights(const fade_window& fade, const row_fade& row, uint32_t first, uint32_t last) {
    using C = typename simd_ops::vector_of<int16_t, Target::vector_bytes>::type;
    constexpr uint32_t columns = Target::vector_bytes / 2;
    static_assert(columns % fade_tile == 0, "a vector holds whole tiles");
    // The eighths by column (a multiple of four from a tile's first).
    struct eighths_table {
        int16_t own[columns], before[columns], after[columns];
        constexpr eighths_table() : own{}, before{}, after{} {
            for (uint32_t i = 0; i < columns; ++i) {
                own[i] = static_cast<int16_t>(fade_own_eighths[i % 4]);
                before[i] = static_cast<int16_t>(i % 4 < 2 ? 8 - fade_own_eighths[i % 4] : 0);
                after[i] = static_cast<int16_t>(i % 4 < 2 ? 0 : 8 - fade_own_eighths[i % 4]);
            }
        }
    };
    static constexpr eighths_table eighths{};
    const C own = load<C>(eighths.own), before = load<C>(eighths.before), after = load<C>(eighths.after);
    const C ey = C{} + static_cast<int16_t>(row.own_eighths), fy = C{} + static_cast<int16_t>(8 - row.own_eighths);
    auto mixed = [&](const uint8_t* mine, const uint8_t* next, ptrdiff_t x) {
        return ey * simd_ops::widen<Target, C>(mine + x) + fy * simd_ops::widen<Target, C>(next + x);
    };
    auto weights = [&](const uint8_t* mine, const uint8_t* next, uint32_t x) {
        constexpr ptrdiff_t tile = fade_tile;
        return own * mixed(mine, next, x) + before * mixed(mine, next, ptrdiff_t{x} - tile) +
               after * mixed(mine, next, ptrdiff_t{x} + tile);
    };
    uint16_t* const wn = fade.neutral_weights();
    uint16_t* const we = fade.excess_weights();
    for (uint32_t x = first * fade_tile; x < (last + 1) * fade_tile; x += columns) {
        const C n = weights(row.own_neutral, row.next_neutral, x);
        const C e = weights(row.own_excess, row.next_excess, x);
        store(wn + x, n);
        store(we + x, simd_ops::lane_min(n, e));
    }
}

// C' before the floor from C and its faded amount, lane by lane as
// correction_rule's corrected_value: a clipped sample is corrected from the
// saturation level, and keeps its value where the amount is 0.
template <typename V>
inline V corrected_lanes(V c, V faded, V saturation, V black) {
    const V clipped = c >= saturation;
    const V from = clipped ? saturation : c;
    const V result = lane_max(from - faded, black);
    return (clipped & (faded == V{})) ? c : result;
}

// The lanes a faded span works in, and a plane's levels in them. A form
// gives its block's column count (`samples`), loads samples and weights
// into its lanes and takes C' before the floor from a block's samples,
// their 4 IRi, gains (`gain_lanes`) and sample weights: correction_rule's
// full_amount, faded_amount and corrected_value, lane by lane.
//
// wide_fade: one 32-bit lane per sample, for either sample size. The
// products fit 32 unsigned bits (K <= 16383, 4 IRi <= 4 x 65535; amounts <=
// 262140 times weights <= 4096). Gains are K.
template <typename Target>
struct wide_fade {
    static constexpr uint32_t samples = Target::vector_bytes / 4;
    typedef typename simd_ops::vector_of<int32_t, Target::vector_bytes>::type lanes;
    typedef typename simd_ops::vector_of<uint32_t, Target::vector_bytes>::type unsigned_lanes;
    typedef unsigned_lanes gain_lanes;
    typedef lanes weight_lanes;
    lanes black, black4, saturation;
    unsigned_lanes neutral_gain;

    wide_fade(uint32_t black_level, uint32_t saturation_level, uint32_t neutral)
        : black(lanes{} + static_cast<int32_t>(black_level)),
          black4(lanes{} + static_cast<int32_t>(4 * black_level)),
          saturation(lanes{} + static_cast<int32_t>(saturation_level)),
          neutral_gain(unsigned_lanes{} + neutral) {}

    template <typename Sample>
    static lanes samples_at(const Sample* p) {
        if constexpr (sizeof(Sample) == 1) {
            return simd_ops::widen_quarter<Target, lanes>(p);
        } else {
            return simd_ops::widen<Target, lanes>(p);
        }
    }
    static weight_lanes weights_at(const uint16_t* p) { return simd_ops::widen<Target, lanes>(p); }

    lanes values(lanes c, lanes ir4, gain_lanes gain, weight_lanes wn, weight_lanes we) const {
        using U = unsigned_lanes;
        constexpr unsigned shift = ir_gain_fraction_bits + 2;
        const U excess4 = (U)lane_max(ir4 - black4, lanes{});
        const U full = (gain * excess4 + (1u << (shift - 1))) >> shift;
        const U neutral = (neutral_gain * excess4 + (1u << (shift - 1))) >> shift;
        // full >= neutral but at I sites (gain 0), whose lanes are thrown
        // away: kept at 0 there, so that no lane leaves its range.
        const U excess = lane_max(full, neutral) - neutral;
        const U faded = (neutral * (U)wn + excess * (U)we + (fade_sample_weight >> 1)) >> fade_sample_shift;
        return corrected_lanes(c, (lanes)faded, saturation, black);
    }
};

// narrow_fade: 8-bit samples in 16-bit lanes, twice the samples a block:
// every value fits (4 IRi and the amounts at most 1020, the weights at most
// 4096). Gains are 2K: the amounts are the rounded doubled high product of
// 4 IRi's excess and 2K, (e4 2K + 2^14) >> 15 = (K e4 + 2^13) >> 14, as
// the whole-amount rows take them; the weighed sum, below 2^22, is put
// together from the 16-bit products' high and low halves.
template <typename Target>
struct narrow_fade {
    static constexpr uint32_t samples = Target::vector_bytes / 2;
    typedef typename simd_ops::vector_of<int16_t, Target::vector_bytes>::type lanes;
    typedef typename simd_ops::vector_of<uint16_t, Target::vector_bytes>::type unsigned_lanes;
    typedef lanes gain_lanes;
    typedef unsigned_lanes weight_lanes;
    lanes black, black4, saturation, neutral_gain2;

    narrow_fade(uint32_t black_level, uint32_t saturation_level, uint32_t neutral)
        : black(lanes{} + static_cast<int16_t>(black_level)),
          black4(lanes{} + static_cast<int16_t>(4 * black_level)),
          saturation(lanes{} + static_cast<int16_t>(saturation_level)),
          neutral_gain2(lanes{} + static_cast<int16_t>(2 * neutral)) {}

    static lanes samples_at(const uint8_t* p) { return simd_ops::widen<Target, lanes>(p); }
    static weight_lanes weights_at(const uint16_t* p) { return load<weight_lanes>(p); }

    lanes values(lanes c, lanes ir4, gain_lanes gain2, weight_lanes wn, weight_lanes we) const {
        using H = unsigned_lanes;
        const lanes excess4 = (lanes)simd_ops::saturating_sub<Target>((H)ir4, (H)black4);
        const lanes full = simd_ops::rounded_doubled_high_product<Target>(excess4, gain2);
        const lanes neutral = simd_ops::rounded_doubled_high_product<Target>(excess4, neutral_gain2);
        const H a = (H)neutral, d = (H)(lane_max(full, neutral) - neutral);  // 0 at I sites, as in wide_fade
        // (a Wn + d We + 2^11) >> 12 from the products' halves: the high
        // halves give 16 each; the low halves their top 4 bits and, with the
        // rounding, the carry of their low 12.
        const H low_a = a * wn, low_d = d * we;
        const H high = simd_ops::high_product<Target>(a, wn) + simd_ops::high_product<Target>(d, we);
        constexpr uint16_t below = fade_sample_weight - 1;
        const H faded = (H)(high << 4) + (H)(low_a >> fade_sample_shift) + (H)(low_d >> fade_sample_shift) +
                        (H)(((low_a & below) + (low_d & below) + (fade_sample_weight >> 1)) >> fade_sample_shift);
        return corrected_lanes(c, (lanes)faded, saturation, black);
    }
};

// What a block's weights ask of it. We is at most Wn, so We whole means
// both are, and Wn 0 means both are: whole weights leave the whole-amount
// result in place (`keep`) unless a sample lies above saturation (a clipped
// sample is corrected from the saturation level, which for one at it is
// the whole-amount result; the floor comes later either way), weights of 0
// take nothing out (`none`: C' = max(C, black)), others are faded.
enum class fade_block { keep, none, faded };

// Samples c, weights wn and we and the saturation level in lanes of one
// width (32-bit, or 16-bit for narrow_fade).
template <typename Target, typename V, typename W>
inline fade_block kind_of_block(V saturation, V c, W wn, W we) {
    using Lane = simd_ops::lane_of<W>;
    if (!simd_ops::any_lane<Target>((V)(we != static_cast<Lane>(fade_sample_weight)) | (V)(c > saturation))) {
        return fade_block::keep;
    }
    if (!simd_ops::any_lane<Target>((V)(wn != 0))) return fade_block::none;
    return fade_block::faded;
}

// The floor of one row, in the samples' own lanes: each clipped colour
// sample becomes the largest of itself and the corrected values of the
// unclipped colour samples among the 8 around it. `out` are the corrected
// rows above, of and below the row (the row's own is written), `raw` the
// same rows as they came, for what is clipped, and `colour[r][x & 1]` marks
// the colour lanes of a block of row r starting at an even or odd column.
// Columns [from, to), from >= 1 and to + 1 <= the row's width.
template <typename Sample, typename Target>
struct floor_rows {
    using W = typename simd_ops::vector_of<Sample, Target::vector_bytes>::type;
    static constexpr uint32_t samples = Target::vector_bytes / sizeof(Sample);
    const Sample* out[3];
    Sample* row;
    const Sample* raw[3];
    W colour[3][2];
    W saturation;
};

template <typename Sample, typename Target>
inline void floor_span(const floor_rows<Sample, Target>& f, uint32_t from, uint32_t to) {
    using W = typename floor_rows<Sample, Target>::W;
    constexpr uint32_t samples = floor_rows<Sample, Target>::samples;
    auto eligible = [&](uint32_t r, uint32_t x) {
        return (W)(load<W>(f.raw[r] + x) < f.saturation) & f.colour[r][x & 1] & load<W>(f.out[r] + x);
    };
    // The floor changes only clipped samples that lost something: one that
    // kept its value (no amount) is at saturation, above any unclipped one.
    auto block = [&](uint32_t x) {
        const W here = load<W>(f.row + x);
        const W lowered = (W)(load<W>(f.raw[1] + x) >= f.saturation) & f.colour[1][x & 1] & (W)(here < f.saturation);
        if (!simd_ops::any_lane<Target>(lowered)) return;
        W most = lane_max(eligible(0, x - 1), lane_max(eligible(0, x), eligible(0, x + 1)));
        most = lane_max(most, lane_max(eligible(1, x - 1), eligible(1, x + 1)));
        most = lane_max(most, lane_max(eligible(2, x - 1), lane_max(eligible(2, x), eligible(2, x + 1))));
        store(f.row + x, (lane_max(here, most) & lowered) | (here & ~lowered));
    };
    if (to - from < samples) return;
    // One call of the block, which GCC then inlines; the last block ends at
    // `to`, again over columns done (their floor is already in place).
    for (uint32_t x = from;; x = std::min(x + samples, to - samples)) {
        block(x);
        if (x + samples >= to) break;
    }
}

// floor_span over columns [from, to) of a row of `width`, the columns
// whose reads leave the row through `scalar(a, b)`. A span shorter than a
// vector takes one vector's columns around it: the floor changes only
// clipped samples, and every clipped sample of the row lies in a span.
template <typename Sample, typename Target, typename Scalar>
inline void floor_columns(const floor_rows<Sample, Target>& f, uint32_t width, uint32_t from, uint32_t to,
                          Scalar scalar) {
    constexpr uint32_t samples = floor_rows<Sample, Target>::samples;
    if (width < samples + 2) {
        scalar(from, to);
        return;
    }
    const uint32_t lo = std::max(from, 1u), hi = std::min(to, width - 1);
    if (from < lo) scalar(from, lo);
    if (hi >= lo + samples) {
        floor_span(f, lo, hi);
    } else if (hi > lo) {
        const uint32_t start = std::min(lo, width - 1 - samples);
        floor_span(f, start, start + samples);
    }
    if (hi < to) scalar(hi, to);
}

#else

template <typename Target>
inline void column_weights(const fade_window& fade, const row_fade& row, uint32_t first, uint32_t last) {
    const uint32_t ey = row.own_eighths, fy = 8 - ey;
    auto mixed = [&](const uint8_t* mine, const uint8_t* next, int64_t x) { return ey * mine[x] + fy * next[x]; };
    for (uint32_t x = first * fade_tile; x < (last + 1) * fade_tile; ++x) {
        const uint32_t own = fade_own_eighths[x % fade_tile], other = 8 - own;
        const int64_t side = x % fade_tile < fade_tile / 2 ? int64_t{x} - fade_tile : int64_t{x} + fade_tile;
        const uint32_t n = own * mixed(row.own_neutral, row.next_neutral, x) + other * mixed(row.own_neutral, row.next_neutral, side);
        const uint32_t e = own * mixed(row.own_excess, row.next_excess, x) + other * mixed(row.own_excess, row.next_excess, side);
        fade.neutral_weights()[x] = static_cast<uint16_t>(n);
        fade.excess_weights()[x] = static_cast<uint16_t>(std::min(n, e));
    }
}

#endif

// The sample weights of columns [from, to) of a row (fade_window's
// neutral_weights and excess_weights).
template <typename Target>
inline void weights_of_columns(fade_window& fade, const row_fade& row, uint32_t from, uint32_t to) {
    column_weights<Target>(fade, row, from / fade_tile, (to - 1) / fade_tile);
}

// Adds 1 for each clipped colour sample of a row to its column of
// `columns` (Sample-sized counters, fade_window's clip_columns), and marks
// in `touched` (a bit per tile column) every tile whose counters it may
// have added to. `no_colour` is the parity of the columns that hold none
// (the I columns of a raw I row), or -1. A vector's samples at a time, a
// block with none at saturation passed over: counting by column keeps the
// sums in the samples' own lanes, and fade_window sums the touched tiles'
// columns once per tile row.
template <typename Sample, typename Target>
inline void count_clipped(const Sample* row, uint32_t width, uint32_t saturation, int no_colour, uint8_t* columns,
                          uint64_t* touched) {
    auto count = [&](uint32_t from, uint32_t to) {
        for (uint32_t x = from; x < to; ++x) {
            if (row[x] < saturation || static_cast<int>(x & 1) == no_colour) continue;
            Sample counter;
            std::memcpy(&counter, columns + size_t{x} * sizeof(Sample), sizeof counter);
            counter = static_cast<Sample>(counter + 1);
            std::memcpy(columns + size_t{x} * sizeof(Sample), &counter, sizeof counter);
            touched[x / fade_tile / 64] |= uint64_t{1} << (x / fade_tile % 64);
        }
    };
    uint32_t x = 0;
#if (defined(__GNUC__) || defined(__clang__)) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    using W = typename simd_ops::vector_of<Sample, Target::vector_bytes>::type;
    constexpr uint32_t samples = Target::vector_bytes / sizeof(Sample);
    constexpr uint32_t tiles = samples / fade_tile;
    static_assert(samples % fade_tile == 0 && 64 % tiles == 0, "a block holds whole tiles, within a word of bits");
    constexpr uint64_t block_bits = tiles == 64 ? ~uint64_t{0} : (uint64_t{1} << tiles) - 1;
    if (saturation <= static_cast<Sample>(~Sample{0})) {
        const W level = W{} + static_cast<Sample>(saturation);
        // Blocks start at even columns: colour where i + no_colour is odd.
        const W colour = no_colour >= 0 ? odd_lanes<W>(static_cast<uint32_t>(no_colour)) : ~W{};
        auto block = [&](uint32_t at_x) {
            const W clipped = (W)(simd_ops::load<W>(row + at_x) >= level) & colour;
            if (!simd_ops::any_lane<Target>(clipped)) return;
            uint8_t* const at = columns + size_t{at_x} * sizeof(Sample);
            simd_ops::store(at, simd_ops::load<W>(at) + (clipped & Sample{1}));
            touched[at_x / fade_tile / 64] |= block_bits << (at_x / fade_tile % 64);
        };
        // Most of a clipped row is not: four blocks at a time are passed
        // over by the largest of their samples (the colour lanes are the
        // same in every block, which starts at an even column).
        for (; x + 4 * samples <= width; x += 4 * samples) {
            const W most = lane_max(lane_max(simd_ops::load<W>(row + x), simd_ops::load<W>(row + x + samples)),
                                    lane_max(simd_ops::load<W>(row + x + 2 * samples),
                                             simd_ops::load<W>(row + x + 3 * samples)));
            if (!simd_ops::any_lane<Target>((W)(most >= level) & colour)) continue;
            for (uint32_t b = 0; b < 4; ++b) block(x + b * samples);
        }
        for (; x + samples <= width; x += samples) block(x);
    }
#endif
    count(x, width);
}

// The floor of one sample (x, with its row's neighbours clamped into it):
// the scalar form of floor_span, for the columns it leaves.
template <typename Sample, typename Colour>
inline void floor_sample(const Sample* const out[3], Sample* row, const Sample* const raw[3], uint32_t width,
                         uint32_t saturation, Colour colour, uint32_t x) {
    if (!(colour(1, x) && raw[1][x] >= saturation)) return;
    const uint32_t before = x > 0 ? x - 1 : 0, after = x + 1 < width ? x + 1 : x;
    uint32_t most = row[x];
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t xx : {before, x, after}) {
            if ((r != 1 || xx != x) && colour(r, xx) && raw[r][xx] < saturation && out[r][xx] > most) most = out[r][xx];
        }
    }
    row[x] = static_cast<Sample>(most);
}

}  // namespace REMOSAIC_PATH_NAMESPACE
}  // namespace highlight_rows
